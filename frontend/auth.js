'use strict';

// Sign-in page: login, registration and unlock. The password never leaves this page: the service
// only sees the PBKDF2 login hash and the private key wrapped under a second PBKDF2 key.

const POW_BITS = 18;
const USERNAME_REGEX = /^[a-z0-9_.-]{3,32}$/;
const PBKDF2_ITERATIONS = 310000;
const POW_SLICE = 1500;
const LOGIN_SALT_PREFIX = 'tusra-entry-q4:';
const WRAP_SALT_PREFIX = 'tusra-sealing-q4:';
const POW_PREFIX = 'mirel-pow:v1:';

const utf8 = new TextEncoder();

// ---------------------------------------------------------------------------------------------
// Base64 and hex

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

// ---------------------------------------------------------------------------------------------
// Key derivation and wrapping (Web Crypto)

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

// ---------------------------------------------------------------------------------------------
// SHA-256 (synchronous, for the proof of work)

const SHA256_K = new Int32Array([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
  0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
  0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
  0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
]);

const SHA256_IV = new Int32Array([
  0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
]);

// Compresses one block. `w` holds the block's 16 words and room for the rest of the 64-word
// schedule, which is filled in place; `out` receives `state` plus the compressed block (it may be
// `state` itself). The rounds are unrolled by eight with rotating names so that the working
// variables never move between registers.
function sha256Block(state, w, out) {
  for (let t = 16; t < 64; t++) {
    const x = w[t - 15], y = w[t - 2];
    w[t] = (((y >>> 17) | (y << 15)) ^ ((y >>> 19) | (y << 13)) ^ (y >>> 10)) + w[t - 7] + (((x >>> 7) | (x << 25)) ^ ((x >>> 18) | (x << 14)) ^ (x >>> 3)) + w[t - 16] | 0;
  }
  let a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5], g = state[6], h = state[7];
  let t1 = 0;
  for (let t = 0; t < 64; t += 8) {
    t1 = h + (((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7))) + (g ^ (e & (f ^ g))) + SHA256_K[t + 0] + w[t + 0] | 0;
    d = d + t1 | 0;
    h = t1 + (((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10))) + ((a & b) | (c & (a | b))) | 0;
    t1 = g + (((d >>> 6) | (d << 26)) ^ ((d >>> 11) | (d << 21)) ^ ((d >>> 25) | (d << 7))) + (f ^ (d & (e ^ f))) + SHA256_K[t + 1] + w[t + 1] | 0;
    c = c + t1 | 0;
    g = t1 + (((h >>> 2) | (h << 30)) ^ ((h >>> 13) | (h << 19)) ^ ((h >>> 22) | (h << 10))) + ((h & a) | (b & (h | a))) | 0;
    t1 = f + (((c >>> 6) | (c << 26)) ^ ((c >>> 11) | (c << 21)) ^ ((c >>> 25) | (c << 7))) + (e ^ (c & (d ^ e))) + SHA256_K[t + 2] + w[t + 2] | 0;
    b = b + t1 | 0;
    f = t1 + (((g >>> 2) | (g << 30)) ^ ((g >>> 13) | (g << 19)) ^ ((g >>> 22) | (g << 10))) + ((g & h) | (a & (g | h))) | 0;
    t1 = e + (((b >>> 6) | (b << 26)) ^ ((b >>> 11) | (b << 21)) ^ ((b >>> 25) | (b << 7))) + (d ^ (b & (c ^ d))) + SHA256_K[t + 3] + w[t + 3] | 0;
    a = a + t1 | 0;
    e = t1 + (((f >>> 2) | (f << 30)) ^ ((f >>> 13) | (f << 19)) ^ ((f >>> 22) | (f << 10))) + ((f & g) | (h & (f | g))) | 0;
    t1 = d + (((a >>> 6) | (a << 26)) ^ ((a >>> 11) | (a << 21)) ^ ((a >>> 25) | (a << 7))) + (c ^ (a & (b ^ c))) + SHA256_K[t + 4] + w[t + 4] | 0;
    h = h + t1 | 0;
    d = t1 + (((e >>> 2) | (e << 30)) ^ ((e >>> 13) | (e << 19)) ^ ((e >>> 22) | (e << 10))) + ((e & f) | (g & (e | f))) | 0;
    t1 = c + (((h >>> 6) | (h << 26)) ^ ((h >>> 11) | (h << 21)) ^ ((h >>> 25) | (h << 7))) + (b ^ (h & (a ^ b))) + SHA256_K[t + 5] + w[t + 5] | 0;
    g = g + t1 | 0;
    c = t1 + (((d >>> 2) | (d << 30)) ^ ((d >>> 13) | (d << 19)) ^ ((d >>> 22) | (d << 10))) + ((d & e) | (f & (d | e))) | 0;
    t1 = b + (((g >>> 6) | (g << 26)) ^ ((g >>> 11) | (g << 21)) ^ ((g >>> 25) | (g << 7))) + (a ^ (g & (h ^ a))) + SHA256_K[t + 6] + w[t + 6] | 0;
    f = f + t1 | 0;
    b = t1 + (((c >>> 2) | (c << 30)) ^ ((c >>> 13) | (c << 19)) ^ ((c >>> 22) | (c << 10))) + ((c & d) | (e & (c | d))) | 0;
    t1 = a + (((f >>> 6) | (f << 26)) ^ ((f >>> 11) | (f << 21)) ^ ((f >>> 25) | (f << 7))) + (h ^ (f & (g ^ h))) + SHA256_K[t + 7] + w[t + 7] | 0;
    e = e + t1 | 0;
    a = t1 + (((b >>> 2) | (b << 30)) ^ ((b >>> 13) | (b << 19)) ^ ((b >>> 22) | (b << 10))) + ((b & c) | (d & (b | c))) | 0;
  }
  out[0] = state[0] + a | 0;
  out[1] = state[1] + b | 0;
  out[2] = state[2] + c | 0;
  out[3] = state[3] + d | 0;
  out[4] = state[4] + e | 0;
  out[5] = state[5] + f | 0;
  out[6] = state[6] + g | 0;
  out[7] = state[7] + h | 0;
}

// The proof of work's compression: the schedule from `scheduleFrom` and the rounds from `from`,
// starting from the working variables in `vars` that the rounds before `from` produced. Answers
// the final `a`, which with the state's first word gives the digest's first word.
function sha256PartialBlock(vars, w, from, scheduleFrom) {
  for (let t = scheduleFrom; t < 64; t++) {
    const x = w[t - 15], y = w[t - 2];
    w[t] = (((y >>> 17) | (y << 15)) ^ ((y >>> 19) | (y << 13)) ^ (y >>> 10)) + w[t - 7] + (((x >>> 7) | (x << 25)) ^ ((x >>> 18) | (x << 14)) ^ (x >>> 3)) + w[t - 16] | 0;
  }
  let a = vars[0], b = vars[1], c = vars[2], d = vars[3], e = vars[4], f = vars[5], g = vars[6], h = vars[7];
  let t1 = 0;
  let t = from;
  for (; t & 7; t++) {
    t1 = h + (((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7))) + (g ^ (e & (f ^ g))) + SHA256_K[t] + w[t] | 0;
    h = g; g = f; f = e; e = d + t1 | 0; d = c; c = b; b = a;
    a = t1 + (((b >>> 2) | (b << 30)) ^ ((b >>> 13) | (b << 19)) ^ ((b >>> 22) | (b << 10))) + ((b & c) | (d & (b | c))) | 0;
  }
  for (; t < 64; t += 8) {
      t1 = h + (((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7))) + (g ^ (e & (f ^ g))) + SHA256_K[t + 0] + w[t + 0] | 0;
      d = d + t1 | 0;
      h = t1 + (((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10))) + ((a & b) | (c & (a | b))) | 0;
      t1 = g + (((d >>> 6) | (d << 26)) ^ ((d >>> 11) | (d << 21)) ^ ((d >>> 25) | (d << 7))) + (f ^ (d & (e ^ f))) + SHA256_K[t + 1] + w[t + 1] | 0;
      c = c + t1 | 0;
      g = t1 + (((h >>> 2) | (h << 30)) ^ ((h >>> 13) | (h << 19)) ^ ((h >>> 22) | (h << 10))) + ((h & a) | (b & (h | a))) | 0;
      t1 = f + (((c >>> 6) | (c << 26)) ^ ((c >>> 11) | (c << 21)) ^ ((c >>> 25) | (c << 7))) + (e ^ (c & (d ^ e))) + SHA256_K[t + 2] + w[t + 2] | 0;
      b = b + t1 | 0;
      f = t1 + (((g >>> 2) | (g << 30)) ^ ((g >>> 13) | (g << 19)) ^ ((g >>> 22) | (g << 10))) + ((g & h) | (a & (g | h))) | 0;
      t1 = e + (((b >>> 6) | (b << 26)) ^ ((b >>> 11) | (b << 21)) ^ ((b >>> 25) | (b << 7))) + (d ^ (b & (c ^ d))) + SHA256_K[t + 3] + w[t + 3] | 0;
      a = a + t1 | 0;
      e = t1 + (((f >>> 2) | (f << 30)) ^ ((f >>> 13) | (f << 19)) ^ ((f >>> 22) | (f << 10))) + ((f & g) | (h & (f | g))) | 0;
      t1 = d + (((a >>> 6) | (a << 26)) ^ ((a >>> 11) | (a << 21)) ^ ((a >>> 25) | (a << 7))) + (c ^ (a & (b ^ c))) + SHA256_K[t + 4] + w[t + 4] | 0;
      h = h + t1 | 0;
      d = t1 + (((e >>> 2) | (e << 30)) ^ ((e >>> 13) | (e << 19)) ^ ((e >>> 22) | (e << 10))) + ((e & f) | (g & (e | f))) | 0;
      t1 = c + (((h >>> 6) | (h << 26)) ^ ((h >>> 11) | (h << 21)) ^ ((h >>> 25) | (h << 7))) + (b ^ (h & (a ^ b))) + SHA256_K[t + 5] + w[t + 5] | 0;
      g = g + t1 | 0;
      c = t1 + (((d >>> 2) | (d << 30)) ^ ((d >>> 13) | (d << 19)) ^ ((d >>> 22) | (d << 10))) + ((d & e) | (f & (d | e))) | 0;
      t1 = b + (((g >>> 6) | (g << 26)) ^ ((g >>> 11) | (g << 21)) ^ ((g >>> 25) | (g << 7))) + (a ^ (g & (h ^ a))) + SHA256_K[t + 6] + w[t + 6] | 0;
      f = f + t1 | 0;
      b = t1 + (((c >>> 2) | (c << 30)) ^ ((c >>> 13) | (c << 19)) ^ ((c >>> 22) | (c << 10))) + ((c & d) | (e & (c | d))) | 0;
      t1 = a + (((f >>> 6) | (f << 26)) ^ ((f >>> 11) | (f << 21)) ^ ((f >>> 25) | (f << 7))) + (h ^ (f & (g ^ h))) + SHA256_K[t + 7] + w[t + 7] | 0;
      e = e + t1 | 0;
      a = t1 + (((b >>> 2) | (b << 30)) ^ ((b >>> 13) | (b << 19)) ^ ((b >>> 22) | (b << 10))) + ((b & c) | (d & (b | c))) | 0;
  }
  return a;
}

function loadBlockWords(w, bytes, offset, fromWord = 0, toWord = 16) {
  for (let i = fromWord; i < toWord; i++) {
    const p = offset + i * 4;
    w[i] = (bytes[p] << 24) | (bytes[p + 1] << 16) | (bytes[p + 2] << 8) | bytes[p + 3];
  }
}

function sha256bytes(input) {
  const message = input instanceof Uint8Array ? input : new Uint8Array(input);
  const length = message.length;
  const padded = new Uint8Array((((length + 8) >>> 6) + 1) << 6);
  padded.set(message);
  padded[length] = 0x80;
  const bitsHigh = Math.floor(length / 0x20000000);
  const bitsLow = (length * 8) >>> 0;
  const end = padded.length;
  padded[end - 8] = bitsHigh >>> 24;
  padded[end - 7] = (bitsHigh >>> 16) & 0xff;
  padded[end - 6] = (bitsHigh >>> 8) & 0xff;
  padded[end - 5] = bitsHigh & 0xff;
  padded[end - 4] = bitsLow >>> 24;
  padded[end - 3] = (bitsLow >>> 16) & 0xff;
  padded[end - 2] = (bitsLow >>> 8) & 0xff;
  padded[end - 1] = bitsLow & 0xff;

  const state = new Int32Array(SHA256_IV);
  const w = new Int32Array(64);
  for (let offset = 0; offset < end; offset += 64) {
    loadBlockWords(w, padded, offset);
    sha256Block(state, w, state);
  }
  const digest = new Uint8Array(32);
  for (let i = 0; i < 8; i++) {
    const v = state[i];
    digest[i * 4] = v >>> 24;
    digest[i * 4 + 1] = (v >>> 16) & 0xff;
    digest[i * 4 + 2] = (v >>> 8) & 0xff;
    digest[i * 4 + 3] = v & 0xff;
  }
  return digest;
}

function leadingZeroBits(bytes) {
  let count = 0;
  for (let i = 0; i < bytes.length; i++) {
    const b = bytes[i];
    if (b === 0) {
      count += 8;
      continue;
    }
    for (let mask = 128; mask > 0 && !(b & mask); mask >>= 1)
      count++;
    break;
  }
  return count;
}

// ---------------------------------------------------------------------------------------------
// Proof of work

// Gives the page's event loop a turn (painting, input, other tasks) between two slices. A chain of
// zero-delay timers is clamped by the engine to several milliseconds per step after a few levels
// of nesting, and a MessageChannel message travels through another process; a message posted to
// this window is a local task of its own with neither cost.
const YIELD_TOKEN = 'mirel-pow-yield';
const yieldWaiters = [];
window.addEventListener('message', event => {
  if (event.source !== window || event.data !== YIELD_TOKEN)
    return;
  const resume = yieldWaiters.shift();
  if (resume)
    resume();
});

function yieldToEventLoop() {
  return new Promise(resolve => {
    yieldWaiters.push(resolve);
    window.postMessage(YIELD_TOKEN, '*');
  });
}

// Searches "prefix + decimal nonce" in order. The message's last block stays laid out in `w`
// between attempts. Within a run of ten nonces only the last digit changes, and only one word of
// the block with it: the rounds before that word and the schedule words that do not depend on it
// are computed once per run (`layout`), and each attempt adds one to that word and does the rest.
// Whole blocks of the prefix are hashed once. A digest whose first word shows enough zero bits
// is confirmed with sha256bytes and leadingZeroBits, so the fast path can only skip work, never
// decide.
class PowSearch {
  constructor(prefix) {
    this.prefixText = prefix;
    this.prefix = utf8.encode(prefix);
    this.nonce = 0;
    this.midstate = new Int32Array(SHA256_IV);
    this.w = new Int32Array(64);
    const fullBlocks = this.prefix.length >>> 6;
    for (let i = 0; i < fullBlocks; i++) {
      loadBlockWords(this.w, this.prefix, i * 64);
      sha256Block(this.midstate, this.w, this.midstate);
    }
    this.base = fullBlocks * 64;
    this.tailLength = this.prefix.length - this.base;
    this.block = new Uint8Array(64);
    this.block.set(this.prefix.subarray(this.base));
    this.startVars = new Int32Array(8);
    this.varies = new Uint8Array(64);
    this.fits = false;
    this.digitsAt = 0;
    this.lastByte = 0;
    this.lastWord = 0;
    this.lastShift = 0;
    this.scheduleFrom = 16;
    this.layout();
  }

  // Writes the current nonce, the padding and the length into the last block, and computes what
  // stays the same until the next carry out of the last digit.
  layout() {
    const digits = String(this.nonce);
    const used = this.tailLength + digits.length;
    this.fits = used + 9 <= 64;
    if (!this.fits)
      return;
    const block = this.block;
    block.fill(0, this.tailLength);
    for (let i = 0; i < digits.length; i++)
      block[this.tailLength + i] = digits.charCodeAt(i);
    block[used] = 0x80;
    const bits = (this.base + used) * 8;
    const bitsHigh = Math.floor(bits / 0x100000000);
    const bitsLow = bits >>> 0;
    block[56] = bitsHigh >>> 24;
    block[57] = (bitsHigh >>> 16) & 0xff;
    block[58] = (bitsHigh >>> 8) & 0xff;
    block[59] = bitsHigh & 0xff;
    block[60] = bitsLow >>> 24;
    block[61] = (bitsLow >>> 16) & 0xff;
    block[62] = (bitsLow >>> 8) & 0xff;
    block[63] = bitsLow & 0xff;
    loadBlockWords(this.w, block, 0);
    this.digitsAt = this.tailLength;
    this.lastByte = used - 1;
    this.lastWord = (used - 1) >>> 2;
    this.lastShift = 24 - 8 * ((used - 1) & 3);
    this.prepare();
  }

  // Moves from a nonce ending in 9 to the next one. The carry runs through the digits in the
  // block; only a new leading digit needs a new layout.
  carry() {
    this.nonce++;
    if (!this.fits) {
      this.layout();
      return;
    }
    // Attempts move the last digit in `w` only; in the block it is still the run's first one.
    const block = this.block;
    block[this.lastByte] = 57;
    let at = this.lastByte;
    while (at >= this.digitsAt && block[at] === 57) {
      block[at] = 48;
      at--;
    }
    if (at < this.digitsAt) {
      this.layout();
      return;
    }
    block[at]++;
    loadBlockWords(this.w, block, 0, at >>> 2, this.lastWord + 1);
    this.prepare();
  }

  // Computes what stays the same while only the last digit changes: the schedule words that do
  // not depend on its word, and the rounds before that word.
  prepare() {
    const w = this.w;
    const last = this.lastWord;
    const varies = this.varies;
    varies.fill(0);
    varies[last] = 1;
    let scheduleFrom = 64;
    for (let t = 16; t < 64; t++) {
      varies[t] = varies[t - 2] | varies[t - 7] | varies[t - 15] | varies[t - 16];
      if (varies[t]) {
        scheduleFrom = t;
        break;
      }
      const x = w[t - 15], y = w[t - 2];
      w[t] = (((y >>> 17) | (y << 15)) ^ ((y >>> 19) | (y << 13)) ^ (y >>> 10)) + w[t - 7] + (((x >>> 7) | (x << 25)) ^ ((x >>> 18) | (x << 14)) ^ (x >>> 3)) + w[t - 16] | 0;
    }
    this.scheduleFrom = scheduleFrom;

    const start = this.startVars;
    start.set(this.midstate);
    let a = start[0], b = start[1], c = start[2], d = start[3];
    let e = start[4], f = start[5], g = start[6], h = start[7];
    for (let t = 0; t < last; t++) {
      const t1 = h + (((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7))) + (g ^ (e & (f ^ g))) + SHA256_K[t] + w[t] | 0;
      h = g; g = f; f = e; e = d + t1 | 0; d = c; c = b; b = a;
      a = t1 + (((b >>> 2) | (b << 30)) ^ ((b >>> 13) | (b << 19)) ^ ((b >>> 22) | (b << 10))) + ((b & c) | (d & (b | c))) | 0;
    }
    start[0] = a; start[1] = b; start[2] = c; start[3] = d;
    start[4] = e; start[5] = f; start[6] = g; start[7] = h;
  }

  confirm(nonce) {
    return leadingZeroBits(sha256bytes(utf8.encode(this.prefixText + nonce))) >= POW_BITS;
  }

  // Tries `count` nonces from the current one. Answers the first that qualifies, or -1 after
  // moving past all of them.
  run(count) {
    const w = this.w;
    const topBits = Math.min(POW_BITS, 32);
    const h0 = this.midstate[0];
    let nonce = this.nonce;
    let startVars = this.startVars;
    let lastWord = this.lastWord;
    let scheduleFrom = this.scheduleFrom;
    let increment = 1 << this.lastShift;
    let fits = this.fits;
    for (let i = 0; i < count; i++) {
      if (fits) {
        const top = (h0 + sha256PartialBlock(startVars, w, lastWord, scheduleFrom)) | 0;
        if (Math.clz32(top) >= topBits && this.confirm(nonce)) {
          this.nonce = nonce;
          return nonce;
        }
      } else if (this.confirm(nonce)) {
        this.nonce = nonce;
        return nonce;
      }
      if (nonce % 10 === 9) {
        this.nonce = nonce;
        this.carry();
        nonce = this.nonce;
        fits = this.fits;
        lastWord = this.lastWord;
        scheduleFrom = this.scheduleFrom;
        increment = 1 << this.lastShift;
      } else {
        nonce++;
        w[lastWord] = (w[lastWord] + increment) | 0;
      }
    }
    this.nonce = nonce;
    return -1;
  }
}

async function solvePow(username) {
  const search = new PowSearch(POW_PREFIX + username + ':');
  for (;;) {
    const nonce = search.run(POW_SLICE);
    if (nonce >= 0)
      return nonce;
    await yieldToEventLoop();
  }
}

// ---------------------------------------------------------------------------------------------
// Shell and service

function invoke(command, args) {
  try {
    return Promise.resolve(window.__SHELL__.core.invoke(command, args || {}));
  } catch (error) {
    return Promise.reject(error);
  }
}

function parseData(text) {
  try {
    const data = JSON.parse(text);
    return data !== null && typeof data === 'object' && !Array.isArray(data) ? data : null;
  } catch {
    return null;
  }
}

async function apiPost(path, body) {
  const res = await invoke('api_post', { path, body });
  return { status: res.status, data: parseData(res.body) };
}

async function apiGet(path) {
  const res = await invoke('api_get', { path });
  return { status: res.status, data: parseData(res.body) };
}

async function isNameTaken(username) {
  const res = await apiGet('/api/get-public-key?user=' + encodeURIComponent(username));
  return res.status === 200 && res.data !== null && typeof res.data.public_key === 'string' && res.data.public_key !== '';
}

function userRecord(username, sessionToken) {
  return JSON.stringify({ username, session_token: sessionToken });
}

// ---------------------------------------------------------------------------------------------
// Page

const lock = window.__MIREL_LOCK__ || null;
let regPfpBase64 = null;
let nameCheckSeq = 0;

const $ = id => document.getElementById(id);

function restingLabel(button) {
  if (button.id === 'reg-btn')
    return 'Create account';
  return lock ? 'Unlock' : 'Log in';
}

function setBusy(button, label) {
  button.disabled = true;
  button.querySelector('span').textContent = label;
}

function setIdle(button) {
  button.disabled = false;
  button.querySelector('span').textContent = restingLabel(button);
}

function showError(line, text) {
  line.textContent = text;
  line.classList.remove('hidden');
}

function hideError(line) {
  line.classList.add('hidden');
}

function switchView(name) {
  for (const card of document.querySelectorAll('.card'))
    card.classList.toggle('is-active', card.id === 'view-' + name);
  hideError($('login-error'));
  hideError($('reg-error'));
}

async function doLogin() {
  const button = $('login-btn');
  const errorLine = $('login-error');
  if (button.disabled)
    return;
  hideError(errorLine);
  const username = $('login-user').value.trim().toLowerCase();
  const password = $('login-pass').value;
  if (!USERNAME_REGEX.test(username))
    return showError(errorLine, 'Enter a valid username.');
  if (!password)
    return showError(errorLine, 'Enter your password.');

  const fail = text => {
    showError(errorLine, text);
    setIdle(button);
  };
  try {
    setBusy(button, 'Deriving key…');
    const passwordHash = await deriveLoginHash(password, username);
    setBusy(button, 'Verifying…');
    const res = await apiPost('/api/login', { username, password_hash: passwordHash });
    if (res.status === 429)
      return fail('Too many attempts. Please wait 15 minutes.');
    if (res.status === 423)
      return fail('Account temporarily locked. Try again later.');
    if (res.status !== 200 || !res.data)
      return fail('Invalid username or password.');

    setBusy(button, 'Decrypting…');
    const { session_token: sessionToken, public_key: publicKey } = res.data;
    let wrapped = res.data.encrypted_private_key;
    if (typeof wrapped === 'string')
      wrapped = JSON.parse(wrapped);
    if (typeof sessionToken !== 'string' || typeof publicKey !== 'string')
      throw new Error('incomplete login answer');
    const pkcs8 = await decryptPrivateKey(wrapped, password, username);
    await invoke('auth_success', {
      user: userRecord(username, sessionToken),
      privKey: bufToB64(pkcs8),
      publicKey,
      encryptedPriv: JSON.stringify({ iv: wrapped.iv, ciphertext: wrapped.ciphertext }),
    });
  } catch {
    fail('Could not sign in. Check your connection and try again.');
  }
}

async function doUnlock() {
  const button = $('login-btn');
  const errorLine = $('login-error');
  if (button.disabled)
    return;
  hideError(errorLine);
  const password = $('login-pass').value;
  if (!password)
    return showError(errorLine, 'Enter your password.');

  setBusy(button, 'Unlocking…');
  try {
    // Unwrapping succeeds only with the right password; the key itself is not needed here.
    await decryptPrivateKey(JSON.parse(lock.encryptedPriv), password, lock.username);
    await invoke('auth_success', {
      user: lock.user,
      privKey: lock.privKey,
      publicKey: lock.publicKey,
      encryptedPriv: lock.encryptedPriv,
    });
  } catch {
    showError(errorLine, 'Incorrect password.');
    setIdle(button);
  }
}

async function doRegister() {
  const button = $('reg-btn');
  const errorLine = $('reg-error');
  if (button.disabled)
    return;
  hideError(errorLine);
  const username = $('reg-user').value.trim().toLowerCase();
  const password = $('reg-pass').value;
  const confirmation = $('reg-confirm').value;
  if (!USERNAME_REGEX.test(username))
    return showError(errorLine, 'Username must be 3 to 32 characters: letters, numbers, dot, dash, underscore.');
  if (password.length < 12)
    return showError(errorLine, 'Password must be at least 12 characters.');
  if (confirmation !== password)
    return showError(errorLine, 'Passwords do not match.');

  const fail = text => {
    showError(errorLine, text);
    setIdle(button);
  };
  try {
    setBusy(button, 'Checking name…');
    if (await isNameTaken(username))
      return fail('That username is already taken.');

    setBusy(button, 'Verifying device…');
    const nonce = await solvePow(username);

    setBusy(button, 'Generating keys…');
    const pair = await crypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveKey', 'deriveBits']);
    const spki = await crypto.subtle.exportKey('spki', pair.publicKey);
    const pkcs8 = new Uint8Array(await crypto.subtle.exportKey('pkcs8', pair.privateKey));
    const publicKey = bufToB64(spki);

    setBusy(button, 'Encrypting…');
    const wrapped = await encryptPrivateKey(pkcs8, password, username);
    const passwordHash = await deriveLoginHash(password, username);

    setBusy(button, 'Creating account…');
    const created = await apiPost('/api/register', {
      username,
      password_hash: passwordHash,
      public_key: publicKey,
      encrypted_private_key: wrapped,
      pfp: regPfpBase64,
      pow_nonce: String(nonce),
    });
    if (created.status !== 200) {
      const message = created.data && typeof created.data.error === 'string' && created.data.error
        ? created.data.error : 'Could not create the account.';
      return fail(message);
    }

    setBusy(button, 'Signing in…');
    const res = await apiPost('/api/login', { username, password_hash: passwordHash });
    if (res.status !== 200 || !res.data || typeof res.data.session_token !== 'string') {
      // The account exists; the user signs in by hand on the login card.
      const notice = 'Account created. Please sign in.';
      showError(errorLine, notice);
      setIdle(button);
      switchView('login');
      $('login-user').value = username;
      showError($('login-error'), notice);
      return;
    }
    await invoke('auth_success', {
      user: userRecord(username, res.data.session_token),
      privKey: bufToB64(pkcs8),
      publicKey,
      encryptedPriv: JSON.stringify(wrapped),
    });
  } catch {
    fail('Could not create the account. Check your connection and try again.');
  }
}

async function checkNameAvailability() {
  const hint = $('reg-user-status');
  const value = $('reg-user').value.trim().toLowerCase();
  const seq = ++nameCheckSeq;
  const setHint = (text, state) => {
    hint.textContent = text;
    hint.className = state ? 'fhint ' + state : 'fhint';
  };
  if (!value)
    return setHint('', null);
  if (!USERNAME_REGEX.test(value))
    return setHint('Only a-z, 0-9, _ . - allowed (3-32 chars)', 'is-bad');
  setHint('Checking...', null);
  let taken;
  try {
    taken = await isNameTaken(value);
  } catch {
    if (seq === nameCheckSeq)
      setHint('', null);
    return;
  }
  if (seq !== nameCheckSeq)
    return;
  if (taken)
    setHint('Username taken', 'is-bad');
  else
    setHint('Available', 'is-good');
}

function readAsDataUrl(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

function decodeImage(src) {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => (image.naturalWidth > 0 && image.naturalHeight > 0 ? resolve(image) : reject(new Error('empty image')));
    image.onerror = () => reject(new Error('undecodable image'));
    image.src = src;
  });
}

async function resizePfp() {
  const input = $('reg-pfp');
  const file = input.files && input.files[0];
  if (!file)
    return;
  const status = $('reg-pfp-status');
  try {
    const image = await decodeImage(await readAsDataUrl(file));
    const size = 256;
    const canvas = document.createElement('canvas');
    canvas.width = size;
    canvas.height = size;
    const scale = Math.max(size / image.naturalWidth, size / image.naturalHeight);
    const width = image.naturalWidth * scale;
    const height = image.naturalHeight * scale;
    canvas.getContext('2d').drawImage(image, (size - width) / 2, (size - height) / 2, width, height);
    const dataUrl = canvas.toDataURL('image/jpeg', 0.9);
    if (!dataUrl.startsWith('data:image/jpeg'))
      throw new Error('JPEG export failed');

    regPfpBase64 = dataUrl;
    status.textContent = file.name;
    status.className = 'pfp-status is-good';
    const preview = document.createElement('img');
    preview.className = 'pfp-img';
    preview.alt = '';
    preview.src = dataUrl;
    $('reg-pfp-preview').replaceChildren(preview);
  } catch {
    status.textContent = 'Could not read that image, try another.';
    status.className = 'pfp-status is-bad';
    input.value = '';
    regPfpBase64 = null;
  }
}

function bindTitleBar() {
  const inDragRegion = event => event.target instanceof Element && event.target.closest('#tb-drag') !== null;
  document.addEventListener('mousedown', event => {
    if (event.button === 0 && inDragRegion(event))
      invoke('win_start_drag').catch(() => {});
  }, true);
  document.addEventListener('dblclick', event => {
    if (inDragRegion(event))
      invoke('win_toggle_maximize').catch(() => {});
  }, true);
  const commands = { 'tb-min': 'win_minimize', 'tb-max': 'win_toggle_maximize', 'tb-close': 'win_hide' };
  for (const [id, command] of Object.entries(commands))
    $(id).addEventListener('click', () => invoke(command).catch(() => {}));
}

function bindEyes() {
  for (const button of document.querySelectorAll('[data-eye]')) {
    button.addEventListener('click', () => {
      const input = $(button.dataset.eye);
      if (!input)
        return;
      const show = input.type === 'password';
      input.type = show ? 'text' : 'password';
      button.setAttribute('aria-label', show ? 'Hide password' : 'Show password');
    });
  }
}

async function bindBack() {
  const back = $('auth-back');
  back.addEventListener('click', async () => {
    back.disabled = true;
    let returned = false;
    try {
      returned = (await invoke('cancel_add_account')) === true;
    } catch {
      returned = false;
    }
    if (!returned)
      back.disabled = false;
  });
  let offered = false;
  try {
    offered = (await invoke('has_saved_accounts')) === true;
  } catch {
    offered = false;
  }
  if (offered)
    back.classList.remove('hidden');
}

function onEnter(input, action) {
  input.addEventListener('keydown', event => {
    if (event.key === 'Enter') {
      event.preventDefault();
      action();
    }
  });
}

function bindLock() {
  $('login-eyebrow').textContent = 'Locked';
  $('login-sub').textContent = 'Enter your master password to continue.';
  $('login-user-field').classList.add('hidden');
  $('login-user').value = lock.username;

  const alt = $('login-alt');
  alt.textContent = '';
  const signOut = document.createElement('button');
  signOut.type = 'button';
  signOut.className = 'link';
  signOut.textContent = 'Sign out';
  signOut.addEventListener('click', () => invoke('sign_out').catch(() => {}));
  alt.append('Not you? ', signOut);

  // A clone carries no listeners, so the login flow can no longer start from this button.
  const original = $('login-btn');
  const button = original.cloneNode(true);
  original.replaceWith(button);
  button.querySelector('span').textContent = 'Unlock';
  button.addEventListener('click', doUnlock);
  onEnter($('login-pass'), doUnlock);
  $('login-pass').focus();
}

function start() {
  bindTitleBar();
  bindEyes();
  bindBack();
  $('reg-pfp').addEventListener('change', resizePfp);
  $('reg-user').addEventListener('input', checkNameAvailability);
  for (const link of document.querySelectorAll('[data-go]'))
    link.addEventListener('click', () => switchView(link.dataset.go));
  $('login-btn').addEventListener('click', doLogin);
  $('reg-btn').addEventListener('click', doRegister);
  onEnter($('login-pass'), () => {
    if (!lock)
      doLogin();
  });
  onEnter($('reg-confirm'), doRegister);
  if (lock)
    bindLock();
}

if (document.readyState === 'loading')
  document.addEventListener('DOMContentLoaded', start);
else
  start();
