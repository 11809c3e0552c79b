"""What the whole-program tests share beside the driver: the test case that gives each test its
own session, and the test data that several files need.

MirelTestCase: every test gets a `driver.Session` as `self.session`, closed after the test. The
session's attributes and methods read as the test's own (`self.start_app()`, `self.data_path()`,
`self.opened()`, ...; see driver.Session). Class attributes choose the session's parts:

    class TrayTests(MirelTestCase):
        keyring = True          # False: no Secret Service on the bus
        notifications = None    # "record" or "fail": a notification server (desktop.py)
        tray_watcher = False    # True: a StatusNotifierWatcher from the start
        accessibility = False   # True: the accessibility bridge on, read through AT-SPI (accessibility.py)

    self.start_signed_in(names=("alice",), env=None, shell=False) starts the reference service and
    the program, signs the accounts in (the last one is active) and waits for the mail view, and
    with `shell` for the mail page's shell (wait_for_shell); it returns the App.
    self.start_signed_out(env=None) starts both and waits for the sign-in view.

SignedInTestCase: a MirelTestCase whose every test starts that way, with alice signed in:
`self.app` shows her mail view.

Test data:
    account_session(name, token)  the arguments of auth_success: what the sign-in page hands
                                  over for an account; SESSION is alice's
    settings_text(**changes)      settings.json with the program's defaults and some changes
    solve_pow(name, bits)         the registration puzzle's answer, found independently
    registration(name)            a complete /api/register body with a stand-in key pair
    HttpServer                    a local HTTP(S) server that records each request and answers
                                  every path with one body; self.serve_page(body, tls) serves
                                  an HTML page of another origin for the length of the test
"""

import base64
import hashlib
import http.server
import json
import ssl
import threading
import unittest

import driver
import windowing


class MirelTestCase(unittest.TestCase):
    keyring = True
    notifications = None
    tray_watcher = False
    accessibility = False

    def setUp(self):
        self.session = driver.Session(keyring=self.keyring, notifications=self.notifications,
                                      tray_watcher=self.tray_watcher, accessibility=self.accessibility)
        self.addCleanup(self.session.close)

    def __getattr__(self, name):
        # Only reached for names the test case lacks: those of its session.
        session = self.__dict__.get("session")
        if session is None or name.startswith("__"):
            raise AttributeError(name)
        return getattr(session, name)

    def start_signed_out(self, env=None):
        """Starts the reference service and the program (its environment with `env` added) and
        waits for the sign-in view. Returns the App."""
        self.start_service()
        app = self.start_app(env=env)
        app.wait_for_view("auth", timeout=40)
        return app

    def start_signed_in(self, names=("alice",), env=None, shell=False):
        """Starts the reference service and the program (its environment with `env` added), saves
        the accounts in order (the last one is active) and waits for the mail view, and with
        `shell` for the shell's parts in the mail page. Returns the App."""
        self.start_service()
        app = self.start_app(env=env)
        save_accounts_by_sign_in(app, list(names))
        if shell:
            wait_for_shell(app)
        return app

    def open_pointer(self):
        """The display's pointer (windowing.Pointer), closed with the test."""
        pointer = windowing.Pointer(self.session)
        self.addCleanup(pointer.close)
        return pointer

    def open_keyboard(self):
        """The display's keyboard (windowing.Keyboard), closed with the test."""
        keyboard = windowing.Keyboard(self.session)
        self.addCleanup(keyboard.close)
        return keyboard

    def serve_page(self, body, tls=False):
        """Serves `body` (HTML text) at every path of a local server of another origin (its own
        port on 127.0.0.1); with `tls`, over https with the certificate the program trusts for
        the service. Returns the server's port."""
        server = HttpServer(body.encode(), content_type="text/html", tls=tls)
        self.addCleanup(server.stop)
        return server.port


class SignedInTestCase(MirelTestCase):
    """Each test starts with alice signed in; `self.app` shows her mail view."""

    def setUp(self):
        super().setUp()
        self.app = self.start_signed_in()


def probe_element_script(style):
    """A page script that puts the element of the markup given as its one %s (JSON text) at a fixed
    place of the page, above everything: (40, 140) to (560, 230), with `style` added; it replaces
    the element an earlier call put there."""
    return """
document.getElementById('probe')?.remove();
const box = document.createElement('div');
box.innerHTML = %s;
const e = box.firstElementChild;
e.id = 'probe';
e.style.cssText = 'position:fixed;left:40px;top:140px;width:520px;height:90px;z-index:2147483647;' + """ \
        + json.dumps(style).replace("%", "%%") + """;
document.body.append(e);
return null;
"""


def serve_tls(case, handler, port=0):
    """Serves `handler` (a BaseHTTPRequestHandler class) over https on `port` of 127.0.0.1 (a free
    one by default), with the certificate the program trusts for the service, until the test ends;
    returns the server's origin."""
    return "https://127.0.0.1:%d" % start_tls_server(case, handler, port).server_address[1]


def start_tls_server(case, handler, port=0):
    """serve_tls's server itself, for a test that stops it early (shutdown() and server_close())."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(driver.DEVCERT, driver.DEVKEY)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    case.addCleanup(server.server_close)
    case.addCleanup(server.shutdown)
    return server


def account_session(name, token=None):
    """What the sign-in page hands over to auth_success for the account `name`."""
    user = json.dumps({"username": name, "session_token": token or f"token-of-{name}-0123456789abcdef"})
    return {"user": user, "privKey": f"priv-of-{name}", "publicKey": f"pub-of-{name}",
            "encryptedPriv": json.dumps({"iv": f"iv-{name}", "ciphertext": f"ct-{name}"})}


def save_accounts_by_sign_in(app, names):
    """Saves the accounts in order, the first through the sign-in view and each other through an
    add-account sign-in from the mail view; the last one is active and its mail view shows."""
    app.sign_in(account_session(names[0]))
    for name in names[1:]:
        app.invoke_and_leave("mail", "add_account")
        app.wait_for_view("auth", timeout=30)
        app.invoke_and_leave("auth", "auth_success", account_session(name))
        app.wait_for_view("mail", timeout=30)


SESSION = account_session("alice")

# The mail page's shell has built its parts and found both of its places in the page.
SHELL_READY = """
const anchor = document.getElementById('account-btn');
return !!(document.getElementById('md-tb') && document.getElementById('md-settings-entry')
          && anchor && anchor.style.cursor === 'pointer');
"""


def wait_for_shell(app, ready=SHELL_READY):
    """Waits until the mail view's shell is `ready` (a script that answers true then)."""
    driver.wait_until(lambda: app.eval("mail", ready, timeout=5), 20, message="the shell's anchor and settings entry")

DEFAULT_SETTINGS = {"autostart": False, "start_hidden": False, "close_to_tray": True, "lock_on_close": True,
                    "notifications": True, "screen_capture_block": False, "clear_session_on_quit": False,
                    "ui_theme": "dark"}


def settings_text(**changes):
    """The text of a settings.json: the program's defaults with `changes` (new members too)."""
    return json.dumps(dict(DEFAULT_SETTINGS, **changes))


def solve_pow(name, bits=18):
    """The smallest nonce whose SHA-256 of "mirel-pow:v1:<name>:<nonce>" starts with `bits`
    zero bits."""
    prefix = f"mirel-pow:v1:{name}:".encode()
    nonce = 0
    while int.from_bytes(hashlib.sha256(prefix + str(nonce).encode()).digest(), "big") >> (256 - bits):
        nonce += 1
    return nonce


# The DER SubjectPublicKeyInfo of a fixed P-256 key, and a wrapped key of the right shape.
P256_SPKI = ("MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE3P6p3WwWSnbCL2yjB6RYV8KaINsHmj+fSPK51v9TTukroep2/D7Oft+SDGedhITPe0rBWZKGO"
             "nXRBA5UtnsKCw==")
WRAPPED_KEY = {"iv": base64.b64encode(b"\x01" * 12).decode(), "ciphertext": base64.b64encode(b"\x02" * 80).decode()}


def login_hash(name, password="correct horse"):
    """A stand-in for the page's login hash: the service only checks its form."""
    return hashlib.sha256((name + ":" + password).encode()).hexdigest()


def registration(name, password="correct horse"):
    """A /api/register body that the service accepts."""
    return {"username": name, "password_hash": login_hash(name, password), "public_key": P256_SPKI,
            "encrypted_private_key": WRAPPED_KEY, "pfp": None, "pow_nonce": str(solve_pow(name))}


class HttpServer:
    """A local HTTP server that answers every GET and POST with `answer` (bytes) and records
    each request as (method, path, content type, body). With `tls` it serves https with the
    certificate that the program trusts for the service; `port` 0 picks a free one."""

    def __init__(self, answer, content_type="application/json", host="127.0.0.1", port=0, tls=False):
        requests = self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def handle_request(self):
                length = int(self.headers.get("Content-Length") or 0)
                requests.append((self.command, self.path, self.headers.get("Content-Type"), self.rfile.read(length)))
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

            do_GET = do_POST = handle_request

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer((host, port), Handler)
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(driver.DEVCERT, driver.DEVKEY)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
