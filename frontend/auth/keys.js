'use strict';

// The sign-in page's script, "auth.js", is built by joining the files of this folder (the order
// is the bundle generator's); this file comes first, so the directive above covers them all.
//
// Key handling: the password never leaves the page. The service only sees the PBKDF2 login hash
// and the private key wrapped under a second PBKDF2 key.

const PBKDF2_ITERATIONS = 310000;
const LOGIN_SALT_PREFIX = 'tusra-entry-q4:';
const WRAP_SALT_PREFIX = 'tusra-sealing-q4:';

const utf8 = new TextEncoder();

function bufToB64(buf) {
  const bytes = buf instanceof Uint8Array ? buf : new Uint8Array(buf);
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000)
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

function b64ToBuf(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++)
    bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function bufToHex(buf) {
  const bytes = new Uint8Array(buf);
  let hex = '';
  for (let i = 0; i < bytes.length; i++)
    hex += (bytes[i] < 16 ? '0' : '') + bytes[i].toString(16);
  return hex;
}

async function deriveLoginHash(password, username) {
  const material = await crypto.subtle.importKey('raw', utf8.encode(password), 'PBKDF2', false, ['deriveBits']);
  const bits = await crypto.subtle.deriveBits({
    name: 'PBKDF2',
    hash: 'SHA-256',
    salt: utf8.encode(LOGIN_SALT_PREFIX + username),
    iterations: PBKDF2_ITERATIONS,
  }, material, 256);
  return bufToHex(bits);
}

async function pbkdf2Key(password, salt, usages) {
  const material = await crypto.subtle.importKey('raw', utf8.encode(password), 'PBKDF2', false, ['deriveKey']);
  return crypto.subtle.deriveKey({
    name: 'PBKDF2',
    hash: 'SHA-256',
    salt: utf8.encode(salt),
    iterations: PBKDF2_ITERATIONS,
  }, material, { name: 'AES-GCM', length: 256 }, false, usages);
}

async function encryptPrivateKey(pkcs8, password, username) {
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const key = await pbkdf2Key(password, WRAP_SALT_PREFIX + username, ['encrypt']);
  const ciphertext = await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, pkcs8);
  return { iv: bufToB64(iv), ciphertext: bufToB64(ciphertext) };
}

async function decryptPrivateKey(wrapped, password, username) {
  if (!wrapped || typeof wrapped.iv !== 'string' || typeof wrapped.ciphertext !== 'string')
    throw new Error('malformed wrapped key');
  const key = await pbkdf2Key(password, WRAP_SALT_PREFIX + username, ['decrypt']);
  const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: b64ToBuf(wrapped.iv) }, key, b64ToBuf(wrapped.ciphertext));
  return new Uint8Array(plain);
}

