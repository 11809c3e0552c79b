"""The sign-in page in the program's own engine: its cryptography checked against independent
Python computations, and its flows against the reference service (registration with a picture,
hand-off, resume, unlock, adding an account, login elsewhere, the 429 and 423 messages).
Screenshots of the cards in both themes go to the build folder for review."""

import base64
import hashlib
import json
import os
import ssl
import subprocess
import urllib.error
import urllib.parse
import urllib.request

from driver import BUILD_DIR, DEVCERT, DEVSERVICE, SERVICE_ORIGIN
from fixtures import MirelTestCase, settings_text, solve_pow

SHOTS = os.path.join(BUILD_DIR, "screenshots", "signin")
PASSWORD = "correct horse battery"

# Page helpers, prepended to scripts that drive the page.
DRIVE = r"""
const $ = (id) => document.getElementById(id);
const fill = (id, value) => { $(id).value = value; $(id).dispatchEvent(new Event('input', {bubbles: true})); };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (test, ms = 60000) => {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(25)) { const v = test(); if (v) return v; }
  throw new Error('timed out: ' + test);
};
const shown = (id) => !$(id).classList.contains('hidden');
"""


def jpeg_size(data):
    """(width, height) from the first start-of-frame marker of a JPEG."""
    at = 2
    while at < len(data):
        marker, length = data[at + 1], int.from_bytes(data[at + 2:at + 4], "big")
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            return int.from_bytes(data[at + 7:at + 9], "big"), int.from_bytes(data[at + 5:at + 7], "big")
        at += 2 + length
    return None


class SignInTestCase(MirelTestCase):
    def start_signin(self, theme="dark", env=None):
        self.write_data_file("settings.json", settings_text(notifications=False, ui_theme=theme))
        app = self.start_app(env=env)
        app.wait_for_view("auth")
        return app

    def shoot(self, app, name):
        os.makedirs(SHOTS, exist_ok=True)
        app.eval("auth", "await document.fonts.ready; await new Promise((r) => setTimeout(r, 400));")
        app.screenshot(os.path.join(SHOTS, name + ".png"))


class SignInCryptoTests(SignInTestCase):
    keyring = False

    def test_sha256_zero_bits_and_proof_of_work_match_independent_results(self):
        app = self.start_signin()
        messages = {"empty": b"", "abc": b"abc", "55": b"a" * 55, "56": b"b" * 56, "64": b"c" * 64, "65": b"d" * 65}
        digests = app.eval("auth", "const out = {}; for (const [k, v] of Object.entries(%s))"
                           " out[k] = Array.from(sha256bytes(new Uint8Array(v)), (b) => b.toString(16).padStart(2, '0')).join('');"
                           " return out;" % json.dumps({k: list(v) for k, v in messages.items()}))
        for key, message in messages.items():
            self.assertEqual(digests[key], hashlib.sha256(message).hexdigest(), f"SHA-256 of the {key} message")
        self.assertEqual(digests["abc"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")

        cases = [([0, 0, 0x3F, 0xFF], 18), ([0, 0, 0x40], 17), ([0x80, 0], 0), ([0x01], 7), ([0, 0, 0, 0], 32), ([], 0)]
        counts = app.eval("auth", "return %s.map((b) => leadingZeroBits(new Uint8Array(b)));" % json.dumps([c[0] for c in cases]))
        self.assertEqual(counts, [c[1] for c in cases])

        # The longest valid name puts the digits next to the padding of the one block.
        names = ["alice", "erin", "z" * 32]
        nonces = app.eval("auth", "const out = []; for (const n of %s) out.push(await solvePow(n)); return out;" % json.dumps(names),
                          timeout=120)
        self.assertEqual(nonces, [solve_pow(n) for n in names])
        self.assertEqual(nonces[:2], [25918, 3779])

        # The page keeps answering while the search runs: timers fire between slices.
        ticks = app.eval("auth", "let ticks = 0; const id = setInterval(() => ticks++, 10);"
                                 " await solvePow('bob'); clearInterval(id); return ticks;", timeout=120)
        self.assertGreater(ticks, 3)

    def test_login_hash_and_key_wrapping(self):
        app = self.start_signin()
        r = app.eval("auth", r"""
const pair = await crypto.subtle.generateKey({name: 'ECDH', namedCurve: 'P-256'}, true, ['deriveKey', 'deriveBits']);
const pkcs8 = new Uint8Array(await crypto.subtle.exportKey('pkcs8', pair.privateKey));
const a = await encryptPrivateKey(pkcs8, 'pässword 1', 'alice');
const b = await encryptPrivateKey(pkcs8, 'pässword 1', 'alice');
const opened = bufToB64(await decryptPrivateKey(a, 'pässword 1', 'alice'));
const fails = async (record, password, user) => {
  try { await decryptPrivateKey(record, password, user); return false; } catch { return true; }
};
const c = a.ciphertext;
const flipped = {iv: a.iv, ciphertext: c.slice(0, 5) + (c[5] === 'A' ? 'B' : 'A') + c.slice(6)};
return {
  a, b, opened, original: bufToB64(pkcs8),
  wrongPassword: await fails(a, 'pässword 2', 'alice'),
  wrongUser: await fails(a, 'pässword 1', 'bob'),
  changed: await fails(flipped, 'pässword 1', 'alice'),
  hashes: [await deriveLoginHash('pässword 1', 'alice'), await deriveLoginHash('pässword 1', 'bob')],
};
""", timeout=120)
        self.assertEqual(r["opened"], r["original"])
        self.assertEqual(len(r["a"]["iv"]), 16)
        self.assertNotEqual(r["a"]["iv"], r["b"]["iv"])
        self.assertNotEqual(r["a"]["ciphertext"], r["b"]["ciphertext"])
        self.assertEqual((r["wrongPassword"], r["wrongUser"], r["changed"]), (True, True, True))
        expected = [hashlib.pbkdf2_hmac("sha256", "pässword 1".encode(), f"tusra-entry-q4:{n}".encode(), 310000).hex()
                    for n in ("alice", "bob")]
        self.assertEqual(r["hashes"], expected)

    def test_form_checks_stop_before_any_request_and_cards_switch(self):
        app = self.start_signin()
        self.shoot(app, "login-dark")
        r = app.eval("auth", DRIVE + r"""
const out = {};
const login = async (user, pass) => { fill('login-user', user); fill('login-pass', pass); $('login-btn').click(); return $('login-error').textContent; };
// A first sign-in offers no way back.
out.back = [await window.__SHELL__.core.invoke('has_saved_accounts'), shown('auth-back')];
out.badUser = await login('ab', 'x');
out.noPassword = await login('alice', '');
document.querySelector('[data-eye="login-pass"]').click();
out.eye = [$('login-pass').type, document.querySelector('[data-eye="login-pass"]').getAttribute('aria-label')];
document.querySelector('[data-go="register"]').click();
out.switched = [$('view-register').classList.contains('is-active'), $('view-login').classList.contains('is-active'), shown('login-error')];
const register = (user, pass, confirm) => { fill('reg-user', user); fill('reg-pass', pass); fill('reg-confirm', confirm);
  $('reg-btn').click(); return $('reg-error').textContent; };
out.regUser = register('a b', '123456789012', '123456789012');
out.short = register('alice', '12345678901', '12345678901');
out.mismatch = register('alice', '123456789012', '123456789013');
fill('reg-user', 'Bad Name');
out.badHint = [$('reg-user-status').textContent, $('reg-user-status').className];
fill('reg-user', '');
out.emptyHint = [$('reg-user-status').textContent, $('reg-user-status').className];
out.idle = [$('reg-btn').disabled, $('reg-btn').textContent.trim(), $('login-btn').disabled];
out.kb = document.documentElement.hasAttribute('data-kb');
window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Tab'}));
out.kbAfterTab = document.documentElement.hasAttribute('data-kb');
window.dispatchEvent(new MouseEvent('mousedown'));
out.kbAfterClick = document.documentElement.hasAttribute('data-kb');
return out;
""")
        self.assertEqual(r["back"], [False, False])
        self.assertEqual(r["badUser"], "Enter a valid username.")
        self.assertEqual(r["noPassword"], "Enter your password.")
        self.assertEqual(r["eye"], ["text", "Hide password"])
        self.assertEqual(r["switched"], [True, False, False])
        self.assertEqual(r["regUser"], "Username must be 3 to 32 characters: letters, numbers, dot, dash, underscore.")
        self.assertEqual(r["short"], "Password must be at least 12 characters.")
        self.assertEqual(r["mismatch"], "Passwords do not match.")
        self.assertEqual(r["badHint"], ["Only a-z, 0-9, _ . - allowed (3-32 chars)", "fhint is-bad"])
        self.assertEqual(r["emptyHint"], ["", "fhint"])
        self.assertEqual(r["idle"], [False, "Create account", False])
        # The one inline script runs under the page's policy.
        self.assertEqual((r["kb"], r["kbAfterTab"], r["kbAfterClick"]), (False, True, False))
        self.shoot(app, "register-dark")


class SignInFlowTests(SignInTestCase):
    def service_request(self, path, body=None, token=None):
        context = ssl.create_default_context(cafile=DEVCERT)
        request = urllib.request.Request(SERVICE_ORIGIN + path, data=json.dumps(body).encode() if body is not None else None,
                                         headers={"Content-Type": "application/json"})
        if token:
            request.add_header("X-Session-Token", token)
        try:
            with urllib.request.urlopen(request, context=context, timeout=20) as answer:
                return answer.status, json.loads(answer.read())
        except urllib.error.HTTPError as error:
            with error:
                return error.code, json.loads(error.read() or b"null")

    def mail_session(self, app):
        return app.eval("mail", "return {user: localStorage.getItem('mirel_user'),"
                                " priv: sessionStorage.getItem('mirel_private_key'),"
                                " pub: sessionStorage.getItem('mirel_public_key'),"
                                " enc: localStorage.getItem('mirel_encrypted_priv')};")

    def devservice(self, *args):
        subprocess.run([DEVSERVICE, "--data", self.service_data, *args], check=True, env=self.env,
                       stdout=subprocess.DEVNULL, timeout=30)

    def login(self, app, user, password):
        return app.eval("auth", DRIVE + """
fill('login-user', %s); fill('login-pass', %s); $('login-btn').click();
await until(() => !$('login-btn').disabled);
return shown('login-error') ? $('login-error').textContent : null;
""" % (json.dumps(user), json.dumps(password)), timeout=90)

    def test_register_hand_off_lock_unlock_add_account_resume_and_login_elsewhere(self):
        self.service_data = self.start_service()
        app = self.start_signin(theme="light")
        self.shoot(app, "login-light")

        # Registration with a wide picture: the page keeps its centre square as a 256 x 256 JPEG.
        picture = app.eval("auth", DRIVE + r"""
document.querySelector('[data-go="register"]').click();
const canvas = document.createElement('canvas'); canvas.width = 4000; canvas.height = 1000;
const g = canvas.getContext('2d'); g.fillStyle = '#ff0000'; g.fillRect(0, 0, 4000, 1000);
g.fillStyle = '#0000ff'; g.fillRect(1500, 0, 1000, 1000);
const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
const files = new DataTransfer(); files.items.add(new File([blob], 'wide.png', {type: 'image/png'}));
$('reg-pfp').files = files.files; $('reg-pfp').dispatchEvent(new Event('change'));
await until(() => $('reg-pfp-status').classList.contains('is-good'));
const picked = $('reg-pfp-preview').querySelector('img.pfp-img').src;
const img = new Image(); img.src = picked; await img.decode();
const check = document.createElement('canvas'); check.width = check.height = 256;
const c = check.getContext('2d'); c.drawImage(img, 0, 0);
const px = (x, y) => Array.from(c.getImageData(x, y, 1, 1).data.slice(0, 3));
return {status: $('reg-pfp-status').textContent, thumb: !!$('reg-pfp-preview').querySelector('img.pfp-img'),
        size: [img.naturalWidth, img.naturalHeight], left: px(3, 128), right: px(252, 128), head: picked.slice(0, 23)};
""")
        self.assertEqual((picture["status"], picture["thumb"], picture["size"]), ("wide.png", True, [256, 256]))
        self.assertEqual(picture["head"], "data:image/jpeg;base64,")
        for pixel in (picture["left"], picture["right"]):
            self.assertTrue(pixel[2] > 200 and pixel[0] < 40, f"the edges of the crop are the blue centre: {pixel}")

        self.shoot(app, "register-light")
        hint = app.eval("auth", DRIVE + """
fill('reg-user', ' Alice '); await until(() => $('reg-user-status').textContent !== 'Checking...');
const verdict = [$('reg-user-status').textContent, $('reg-user-status').className];
fill('reg-pass', %s); fill('reg-confirm', %s);
const labels = new Set();
new MutationObserver(() => labels.add($('reg-btn').textContent.trim())).observe($('reg-btn'), {subtree: true, childList: true, characterData: true});
$('reg-btn').click();
await until(() => labels.has('Signing in\u2026'), 90000);
return {verdict, labels: [...labels]};
""" % (json.dumps(PASSWORD), json.dumps(PASSWORD)), timeout=120)
        self.assertEqual(hint["verdict"], ["Available", "fhint is-good"])
        self.assertEqual(hint["labels"], ["Checking name\u2026", "Verifying device\u2026", "Generating keys\u2026",
                                          "Encrypting\u2026", "Creating account\u2026", "Signing in\u2026"])
        app.wait_for_view("mail", timeout=60)

        session = self.mail_session(app)
        user = json.loads(session["user"])
        self.assertEqual(list(user), ["username", "session_token"])
        self.assertEqual(user["username"], "alice")
        self.assertEqual(session["user"], json.dumps(user, separators=(",", ":")))
        self.assertEqual(set(json.loads(session["enc"])), {"iv", "ciphertext"})
        status, answer = self.service_request("/api/get-public-key?user=alice")
        self.assertEqual((status, answer["public_key"]), (200, session["pub"]))
        status, answer = self.service_request("/api/get-pfp?user=alice&viewer=alice", token=user["session_token"])
        self.assertEqual(status, 200)
        self.assertTrue(answer["pfp"].startswith("data:image/jpeg;base64,"))
        self.assertEqual(jpeg_size(base64.b64decode(answer["pfp"].split(",", 1)[1])), (256, 256))

        # The name is taken now, for the hint and for a second registration.
        app.invoke_and_leave("mail", "add_account")
        app.wait_for_view("auth")
        taken = app.eval("auth", DRIVE + """
await until(() => shown('auth-back'));
document.querySelector('[data-go="register"]').click();
// Only the verdict for the latest value counts, whichever answer comes last.
fill('reg-user', 'alice'); fill('reg-user', 'alice2');
await until(() => $('reg-user-status').textContent !== 'Checking...');
const latest = $('reg-user-status').textContent;
fill('reg-user', 'alice'); await until(() => $('reg-user-status').textContent !== 'Checking...');
const verdict = $('reg-user-status').textContent;
fill('reg-pass', '123456789012'); fill('reg-confirm', '123456789012'); $('reg-btn').click();
await until(() => !$('reg-btn').disabled && shown('reg-error'));
return [latest, verdict, $('reg-error').textContent];
""", timeout=60)
        self.assertEqual(taken, ["Available", "Username taken", "That username is already taken."])
        # Back to the mail view of the active account.
        app.eval("auth", "document.getElementById('auth-back').click();")
        app.wait_for_view("mail")
        self.assertEqual(self.mail_session(app), session)

        # Closing to the tray locks. The unlock card checks the password locally: with the service
        # down, a wrong password is simply incorrect.
        # The lock replaces the calling view, which may be gone before its reply could come back.
        app.invoke_and_leave("mail", "win_hide")
        app.wait_for_view("auth")
        app.window_action("show")
        self.shoot(app, "unlock-light")
        self.stop_service()
        locked = app.eval("auth", DRIVE + """
await window.__SHELL__.core.invoke('has_saved_accounts');
const out = {eyebrow: $('login-eyebrow').textContent, sub: $('login-sub').textContent, user: $('login-user').value,
  addressHidden: $('login-user-field').classList.contains('hidden'), back: shown('auth-back'),
  alt: $('login-alt').textContent, label: $('login-btn').textContent.trim(), focused: document.activeElement === $('login-pass')};
fill('login-pass', 'not the password'); $('login-btn').click();
await until(() => !$('login-btn').disabled);
out.error = $('login-error').textContent;
return out;
""", timeout=60)
        self.assertEqual(locked, {"eyebrow": "Locked", "sub": "Enter your master password to continue.", "user": "alice",
                                  "addressHidden": True, "back": False, "alt": "Not you? Sign out", "label": "Unlock",
                                  "focused": True, "error": "Incorrect password."})
        # The mail view that follows needs the service again; Enter unlocks and never logs in.
        self.start_service(self.service_data)
        busy = app.eval("auth", DRIVE + """
fill('login-pass', %s);
$('login-pass').dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));
return $('login-btn').textContent.trim();
""" % json.dumps(PASSWORD))
        self.assertEqual(busy, "Unlocking\u2026")
        app.wait_for_view("mail", timeout=60)
        self.assertEqual(self.mail_session(app)["priv"], session["priv"])

        # The dark unlock card, for the record.
        app.invoke("mail", "sync_ui_theme", {"theme": "dark"})
        app.invoke_and_leave("mail", "win_hide")
        app.wait_for_view("auth")
        app.window_action("show")
        self.shoot(app, "unlock-dark")

        # The window was left locked: a new start shows the lock page, not the mail view.
        app_sites = app.stored_sites("auth")
        app.stop()
        again = self.start_app()
        again.wait_for_view("auth", timeout=30)
        self.assertEqual(again.eval("auth", "return document.getElementById('login-eyebrow').textContent"), "Locked")
        self.assertNotIn("mount_mail: start", self.log_lines())
        again.stop()

        # A fresh profile logs in with the same account and gets the same keys; first the limits.
        fresh = {name: os.path.join(self.root, "fresh", name) for name in ("home", "config", "data", "cache", "runtime")}
        for path in fresh.values():
            os.makedirs(path, mode=0o700)
        elsewhere = self.start_app(env={"HOME": fresh["home"], "XDG_CONFIG_HOME": fresh["config"],
                                        "XDG_DATA_HOME": fresh["data"], "XDG_CACHE_HOME": fresh["cache"],
                                        "XDG_RUNTIME_DIR": fresh["runtime"]})
        elsewhere.wait_for_view("auth")
        # Nothing of the first profile reaches this one: the service's site has no storage yet.
        self.assertIn(urllib.parse.urlsplit(SERVICE_ORIGIN).hostname, app_sites)
        self.assertEqual(elsewhere.stored_sites("auth"), [])
        for _ in range(5):
            self.service_request("/api/login", {"username": "mallory", "password_hash": "0" * 64})
        self.assertEqual(self.login(elsewhere, "mallory", "whatever"), "Too many attempts. Please wait 15 minutes.")
        self.devservice("--lock-account", "alice")
        self.assertEqual(self.login(elsewhere, "alice", PASSWORD), "Account temporarily locked. Try again later.")
        self.devservice("--unlock-account", "alice")
        self.assertEqual(self.login(elsewhere, "alice", "wrong password"), "Invalid username or password.")
        elsewhere.eval("auth", DRIVE + "fill('login-user', ' Alice '); fill('login-pass', %s); $('login-btn').click();"
                       % json.dumps(PASSWORD))
        elsewhere.wait_for_view("mail", timeout=60)
        other = self.mail_session(elsewhere)
        self.assertEqual((other["priv"], other["pub"], other["enc"]), (session["priv"], session["pub"], session["enc"]))
        self.assertNotEqual(json.loads(other["user"])["session_token"], user["session_token"])
