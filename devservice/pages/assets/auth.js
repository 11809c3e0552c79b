// Web sign-in of the service: the same derivations as the desktop app's sign-in page, run with
// the browser's Web Crypto, so the password never leaves the page.
(function () {
  'use strict';
  var USERNAME_REGEX = /^[a-z0-9_.-]{3,32}$/;
  var ITERATIONS = 310000;
  var POW_BITS = 18;
  var enc = new TextEncoder();

  function toB64(buf) {
    var bytes = new Uint8Array(buf), s = '';
    for (var i = 0; i < bytes.length; i++) s += String.fromCharCode(bytes[i]);
    return btoa(s);
  }
  function fromB64(text) {
    var s = atob(text), bytes = new Uint8Array(s.length);
    for (var i = 0; i < s.length; i++) bytes[i] = s.charCodeAt(i);
    return bytes;
  }
  function toHex(buf) {
    return Array.from(new Uint8Array(buf), function (b) { return b.toString(16).padStart(2, '0'); }).join('');
  }
  function leadingZeroBits(bytes) {
    var bits = 0;
    for (var i = 0; i < bytes.length; i++) {
      if (bytes[i] === 0) { bits += 8; continue; }
      for (var mask = 128; mask && !(bytes[i] & mask); mask >>= 1) bits++;
      break;
    }
    return bits;
  }

  async function loginHash(password, user) {
    var material = await crypto.subtle.importKey('raw', enc.encode(password), 'PBKDF2', false, ['deriveBits']);
    var bits = await crypto.subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt: enc.encode('tusra-entry-q4:' + user), iterations: ITERATIONS }, material, 256);
    return toHex(bits);
  }
  async function wrappingKey(password, user, usage) {
    var material = await crypto.subtle.importKey('raw', enc.encode(password), 'PBKDF2', false, ['deriveKey']);
    return crypto.subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt: enc.encode('tusra-sealing-q4:' + user), iterations: ITERATIONS },
      material, { name: 'AES-GCM', length: 256 }, false, [usage]);
  }
  async function solvePow(user) {
    var prefix = 'mirel-pow:v1:' + user + ':';
    for (var start = 0; ; start += 512) {
      var batch = [];
      for (var i = 0; i < 512; i++) batch.push(crypto.subtle.digest('SHA-256', enc.encode(prefix + (start + i))));
      var digests = await Promise.all(batch);
      for (var j = 0; j < digests.length; j++) {
        if (leadingZeroBits(new Uint8Array(digests[j])) >= POW_BITS) return String(start + j);
      }
    }
  }
  async function post(path, body) {
    var response = await fetch(path, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
    var data = null;
    try { data = await response.json(); } catch (err) {}
    return { status: response.status, data: data };
  }

  function showError(id, text) {
    var line = document.getElementById(id);
    line.textContent = text;
    line.classList.toggle('hidden', !text);
  }
  function busy(button, label) {
    button.disabled = !!label;
    button.textContent = label || button.dataset.rest;
  }

  function refusal(text) {
    var err = new Error(text);
    err.shown = true;
    return err;
  }

  async function signIn(user, password, button) {
    busy(button, 'Deriving key\u2026');
    var hash = await loginHash(password, user);
    busy(button, 'Verifying\u2026');
    var answer = await post('/api/login', { username: user, password_hash: hash });
    if (answer.status === 429) throw refusal('Too many attempts. Please wait 15 minutes.');
    if (answer.status === 423) throw refusal('Account temporarily locked. Try again later.');
    if (answer.status !== 200 || !answer.data) throw refusal('Invalid username or password.');
    busy(button, 'Decrypting\u2026');
    var wrapped = answer.data.encrypted_private_key;
    if (typeof wrapped === 'string') wrapped = JSON.parse(wrapped);
    var key = await wrappingKey(password, user, 'decrypt');
    var pkcs8 = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: fromB64(wrapped.iv) }, key, fromB64(wrapped.ciphertext));
    localStorage.setItem('mirel_user', JSON.stringify({ username: user, session_token: answer.data.session_token }));
    localStorage.setItem('mirel_encrypted_priv', JSON.stringify(wrapped));
    sessionStorage.setItem('mirel_private_key', toB64(pkcs8));
    sessionStorage.setItem('mirel_public_key', answer.data.public_key);
    location.href = '/inbox.html';
  }

  var loginForm = document.getElementById('login-form');
  if (loginForm) {
    var loginButton = document.getElementById('login-btn');
    loginButton.dataset.rest = loginButton.textContent;
    loginForm.addEventListener('submit', async function (event) {
      event.preventDefault();
      var user = document.getElementById('login-user').value.trim().toLowerCase();
      var password = document.getElementById('login-pass').value;
      showError('login-error', '');
      if (!USERNAME_REGEX.test(user)) return showError('login-error', 'Enter a valid username.');
      if (!password) return showError('login-error', 'Enter your password.');
      try {
        await signIn(user, password, loginButton);
      } catch (err) {
        showError('login-error', err && err.shown ? err.message : 'Could not sign in. Check your connection and try again.');
        busy(loginButton, '');
      }
    });
  }

  var registerForm = document.getElementById('register-form');
  if (registerForm) {
    var regButton = document.getElementById('reg-btn');
    regButton.dataset.rest = regButton.textContent;
    registerForm.addEventListener('submit', async function (event) {
      event.preventDefault();
      var user = document.getElementById('reg-user').value.trim().toLowerCase();
      var password = document.getElementById('reg-pass').value;
      showError('reg-error', '');
      if (!USERNAME_REGEX.test(user)) return showError('reg-error', 'Username must be 3 to 32 characters: letters, numbers, dot, dash, underscore.');
      if (password.length < 12) return showError('reg-error', 'Password must be at least 12 characters.');
      if (password !== document.getElementById('reg-confirm').value) return showError('reg-error', 'Passwords do not match.');
      try {
        busy(regButton, 'Checking name\u2026');
        var taken = await fetch('/api/get-public-key?user=' + encodeURIComponent(user));
        if (taken.status === 200) { busy(regButton, ''); return showError('reg-error', 'That username is already taken.'); }
        busy(regButton, 'Verifying device\u2026');
        var nonce = await solvePow(user);
        busy(regButton, 'Generating keys\u2026');
        var pair = await crypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveKey', 'deriveBits']);
        var spki = await crypto.subtle.exportKey('spki', pair.publicKey);
        var pkcs8 = await crypto.subtle.exportKey('pkcs8', pair.privateKey);
        busy(regButton, 'Encrypting\u2026');
        var iv = crypto.getRandomValues(new Uint8Array(12));
        var key = await wrappingKey(password, user, 'encrypt');
        var sealed = await crypto.subtle.encrypt({ name: 'AES-GCM', iv: iv }, key, pkcs8);
        var hash = await loginHash(password, user);
        busy(regButton, 'Creating account\u2026');
        var answer = await post('/api/register', {
          username: user, password_hash: hash, public_key: toB64(spki),
          encrypted_private_key: { iv: toB64(iv), ciphertext: toB64(sealed) }, pfp: null, pow_nonce: nonce
        });
        if (answer.status !== 200) {
          busy(regButton, '');
          return showError('reg-error', (answer.data && answer.data.error) || 'Could not create the account.');
        }
        await signIn(user, password, regButton);
      } catch (err) {
        showError('reg-error', 'Could not create the account. Check your connection and try again.');
        busy(regButton, '');
      }
    });
  }
})();
