// Page flow of the sign-in page: login, registration and unlock, and the calls to the shell and,
// through its relay, to the service.

const USERNAME_REGEX = /^[a-z0-9_.-]{3,32}$/;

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
