"""The reference service over real TLS: accounts, sessions, limits and bad input."""

import base64
import hashlib
import http.client
import json
import os
import select
import shutil
import ssl
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("MIREL_SOURCE_DIR", os.path.normpath(os.path.join(HERE, "..", "..")))
BUILD_DIR = os.environ.get("MIREL_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))
BINARY = os.path.join(BUILD_DIR, "devservice", "mirel-devservice")
CERT = os.path.join(SOURCE_DIR, ".devcert", "cert.pem")

# DER SubjectPublicKeyInfo of fixed keys, made once with openssl.
P256_SPKI = ("MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE3P6p3WwWSnbCL2yjB6RYV8KaINsHmj+fSPK51v9TTukroep2/D7Oft+SDGedhITPe0rBWZKGO"
             "nXRBA5UtnsKCw==")
P384_SPKI = ("MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEkkFKZAk6VP4sc7ISQLKeZkdvYceM84EBxzt0KLWJI8HwqPij+u+4zbf7so0gbaqMcdwAJtO/kfwETGH9"
             "DoMe8xhfZGw2EBOBrpQibQwT3SlmxdTE5RcwRgxoi9Ktgwuf")
WRAPPED = {"iv": base64.b64encode(b"\x01" * 12).decode(), "ciphertext": base64.b64encode(b"\x02" * 80).decode()}
JPEG = "data:image/jpeg;base64," + base64.b64encode(b"\xff\xd8\xff\xe0" + b"\x00" * 60 + b"\xff\xd9").decode()

_pow_cache = {}


def solve_pow(name):
    """The smallest nonce whose digest starts with 18 zero bits."""
    if name not in _pow_cache:
        prefix = ("mirel-pow:v1:" + name + ":").encode()
        nonce = 0
        while int.from_bytes(hashlib.sha256(prefix + str(nonce).encode()).digest()[:3], "big") >> 6:
            nonce += 1
        _pow_cache[name] = str(nonce)
    return _pow_cache[name]


def login_hash(name, password="correct horse"):
    return hashlib.sha256((name + ":" + password).encode()).hexdigest()


def registration(name, **overrides):
    body = {"username": name, "password_hash": login_hash(name), "public_key": P256_SPKI,
            "encrypted_private_key": WRAPPED, "pfp": None, "pow_nonce": solve_pow(name)}
    body.update(overrides)
    return body


class DevService:
    """One mirel-devservice process on a free loopback port."""

    def __init__(self, data_dir):
        self.data_dir = data_dir
        self.proc = subprocess.Popen([BINARY, "--listen", "127.0.0.1:0", "--data", data_dir],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.proc.stdout], [], [], 20)
        line = self.proc.stdout.readline() if ready else ""
        if not line.startswith("listening on https://127.0.0.1:"):
            self.proc.kill()
            raise RuntimeError("service did not start: %r %s" % (line, self.proc.stderr.read()))
        self.port = int(line.strip().rsplit(":", 1)[1])
        self.context = ssl.create_default_context(cafile=CERT)

    def request(self, method, path, body=None, headers=None, raw=None):
        conn = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.context, timeout=30)
        try:
            data = raw if raw is not None else (None if body is None else json.dumps(body).encode())
            all_headers = {"content-type": "application/json"} if data is not None else {}
            all_headers.update(headers or {})
            conn.request(method, path, body=data, headers=all_headers)
            response = conn.getresponse()
            payload = response.read()
            return response.status, response.getheader("content-type", ""), payload
        finally:
            conn.close()

    def call(self, method, path, body=None, headers=None, raw=None):
        status, _, payload = self.request(method, path, body, headers, raw)
        return status, json.loads(payload)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()
        self.proc.stderr.close()


def run_admin(data_dir, *args):
    return subprocess.run([BINARY, "--data", data_dir, *args], capture_output=True, text=True, timeout=30)


class ServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="mirel-devservice-")
        cls.service = DevService(os.path.join(cls.tmp, "data"))
        status, body = cls.service.call("POST", "/api/register", registration("alice", pfp=JPEG))
        assert status == 200, body
        status, body = cls.service.call("POST", "/api/register", registration("bob"))
        assert status == 200, body

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def login(self, name, password_hash=None):
        return self.service.call("POST", "/api/login",
                                 {"username": name, "password_hash": password_hash or login_hash(name)})

    def test_login_returns_session_and_keys(self):
        status, body = self.login("alice")
        self.assertEqual(status, 200, body)
        self.assertRegex(body["session_token"], r"^[0-9a-f]{64}$")
        self.assertEqual(body["encrypted_private_key"], WRAPPED)
        self.assertEqual(body["public_key"], P256_SPKI)
        self.assertNotEqual(self.login("alice")[1]["session_token"], body["session_token"])

    def test_wrong_hash_is_refused(self):
        status, body = self.login("bob", login_hash("bob", "wrong"))
        self.assertEqual(status, 401)
        self.assertIn("error", body)
        self.assertEqual(self.login("nobody")[0], 401)

    def test_name_check_and_taken_name(self):
        self.assertEqual(self.service.call("GET", "/api/get-public-key?user=alice"), (200, {"public_key": P256_SPKI}))
        self.assertEqual(self.service.call("GET", "/api/get-public-key?user=nobody")[0], 404)
        status, body = self.service.call("POST", "/api/register", registration("alice"))
        self.assertEqual(status, 409)
        self.assertEqual(body["error"], "That username is already taken.")

    def test_registration_checks_every_field(self):
        big_jpeg = "data:image/jpeg;base64," + base64.b64encode(b"\xff\xd8\xff" + b"\x00" * (1024 * 1024)).decode()
        cases = [
            ("name too short", {"username": "ab"}),
            ("name too long", {"username": "a" * 33}),
            ("upper-case name", {"username": "Carol"}),
            ("name with a blank", {"username": "car ol"}),
            ("name not text", {"username": 7}),
            ("hash upper case", {"password_hash": login_hash("carol").upper()}),
            ("hash too short", {"password_hash": login_hash("carol")[:63]}),
            ("hash missing", {"password_hash": None}),
            ("key on P-384", {"public_key": P384_SPKI}),
            ("key not Base64", {"public_key": "not base64!"}),
            ("key with trailing bytes", {"public_key": base64.b64encode(base64.b64decode(P256_SPKI) + b"\0").decode()}),
            ("wrapped key as text", {"encrypted_private_key": json.dumps(WRAPPED)}),
            ("IV of 16 bytes", {"encrypted_private_key": {"iv": base64.b64encode(b"1" * 16).decode(),
                                                          "ciphertext": WRAPPED["ciphertext"]}}),
            ("ciphertext missing", {"encrypted_private_key": {"iv": WRAPPED["iv"]}}),
            ("PNG picture", {"pfp": "data:image/png;base64,iVBORw0KGgo="}),
            ("picture not Base64", {"pfp": "data:image/jpeg;base64,@@@@"}),
            ("picture over 1 MB", {"pfp": big_jpeg}),
            ("nonce that misses", {"pow_nonce": str(int(solve_pow("carol")) + 1)}),
            ("nonce with a leading zero", {"pow_nonce": "0" + solve_pow("carol")}),
            ("nonce as a number", {"pow_nonce": int(solve_pow("carol"))}),
            ("nonce of another name", {"pow_nonce": solve_pow("alice")}),
        ]
        for label, change in cases:
            with self.subTest(label):
                status, body = self.service.call("POST", "/api/register", registration("carol", **change))
                self.assertEqual(status, 400, body)
                self.assertTrue(body.get("error"))
        self.assertEqual(self.service.call("GET", "/api/get-public-key?user=carol")[0], 404)

    def test_picture_needs_a_valid_session_of_the_viewer(self):
        alice = self.login("alice")[1]["session_token"]
        bob = self.login("bob")[1]["session_token"]
        pfp = "/api/get-pfp?user=%s&viewer=%s"
        self.assertEqual(self.service.call("GET", pfp % ("alice", "alice"), headers={"X-Session-Token": alice}),
                         (200, {"pfp": JPEG}))
        self.assertEqual(self.service.call("GET", pfp % ("bob", "alice"), headers={"X-Session-Token": alice}),
                         (200, {"pfp": ""}))
        refused = [
            ("no token", "alice", None),
            ("unknown token", "alice", "0" * 64),
            ("token of another viewer", "alice", bob),
            ("empty token", "alice", ""),
        ]
        for label, viewer, token in refused:
            with self.subTest(label):
                headers = {} if token is None else {"X-Session-Token": token}
                status, body = self.service.call("GET", pfp % ("alice", viewer), headers=headers)
                self.assertEqual(status, 401)
                self.assertIn("error", body)

    def test_bad_requests_get_4xx_with_an_error(self):
        cases = [
            ("malformed JSON", "POST", "/api/login", b"{\"username\":"),
            ("trailing text", "POST", "/api/login", b"{} {}"),
            ("duplicate member", "POST", "/api/login", b"{\"username\":\"bob\",\"username\":\"alice\"}"),
            ("array body", "POST", "/api/register", b"[]"),
            ("wrong types", "POST", "/api/login", json.dumps({"username": ["bob"], "password_hash": 1}).encode()),
            ("invalid UTF-8", "POST", "/api/login", b"{\"username\":\"\xff\xfe\"}"),
            ("empty body", "POST", "/api/register", b""),
            ("oversized body", "POST", "/api/register", b" " * (2 * 1024 * 1024 + 1)),
            ("unknown API path", "GET", "/api/nothing", None),
            ("unknown page", "GET", "/secret.html", None),
            ("wrong method", "GET", "/api/login", None),
            ("query without user", "GET", "/api/get-public-key", None),
        ]
        for label, method, path, raw in cases:
            with self.subTest(label):
                status, content_type, payload = self.service.request(method, path, raw=raw)
                self.assertTrue(400 <= status < 500, status)
                self.assertTrue(content_type.startswith("application/json"))
                self.assertTrue(json.loads(payload)["error"])
        self.assertEqual(self.login("bob")[0], 200)

    def test_pages_are_served(self):
        for path in ["/", "/index.html", "/login.html", "/register.html", "/inbox.html"]:
            with self.subTest(path):
                status, content_type, payload = self.service.request("GET", path)
                self.assertEqual(status, 200)
                self.assertTrue(content_type.startswith("text/html"))
                self.assertIn(b"<!DOCTYPE html>", payload)
        status, content_type, payload = self.service.request("GET", "/assets/logo.png")
        self.assertEqual((status, content_type), (200, "image/png"))
        self.assertTrue(payload.startswith(b"\x89PNG\r\n\x1a\n"))


class RateLimitTest(unittest.TestCase):
    def test_five_failures_block_the_name_only(self):
        with tempfile.TemporaryDirectory() as tmp:
            service = DevService(tmp)
            try:
                for name in ("dave", "erin"):
                    self.assertEqual(service.call("POST", "/api/register", registration(name))[0], 200)
                wrong = {"username": "dave", "password_hash": login_hash("dave", "wrong")}
                for _ in range(5):
                    self.assertEqual(service.call("POST", "/api/login", wrong)[0], 401)
                status, body = service.call("POST", "/api/login", {"username": "dave", "password_hash": login_hash("dave")})
                self.assertEqual(status, 429)
                self.assertIn("error", body)
                status, _ = service.call("POST", "/api/login", {"username": "erin", "password_hash": login_hash("erin")})
                self.assertEqual(status, 200)
            finally:
                service.stop()


class PersistenceTest(unittest.TestCase):
    def test_lock_and_restart_keep_their_effect(self):
        with tempfile.TemporaryDirectory() as tmp:
            service = DevService(tmp)
            try:
                self.assertEqual(service.call("POST", "/api/register", registration("frank", pfp=JPEG))[0], 200)
                status, body = service.call("POST", "/api/login", {"username": "frank", "password_hash": login_hash("frank")})
                self.assertEqual(status, 200)
                token = body["session_token"]
            finally:
                service.stop()

            service = DevService(tmp)
            try:
                login = {"username": "frank", "password_hash": login_hash("frank")}
                self.assertEqual(service.call("POST", "/api/login", login)[0], 200)
                self.assertEqual(service.call("GET", "/api/get-pfp?user=frank&viewer=frank",
                                              headers={"X-Session-Token": token}), (200, {"pfp": JPEG}))

                # The administrative flag is read at each login, so it works on a running service.
                self.assertEqual(run_admin(tmp, "--lock-account", "frank").returncode, 0)
                status, body = service.call("POST", "/api/login", login)
                self.assertEqual(status, 423)
                self.assertIn("error", body)
                self.assertEqual(service.call("GET", "/api/get-pfp?user=frank&viewer=frank",
                                              headers={"X-Session-Token": token})[0], 401)
                self.assertEqual(run_admin(tmp, "--unlock-account", "frank").returncode, 0)
                self.assertEqual(service.call("POST", "/api/login", login)[0], 200)

                missing = run_admin(tmp, "--lock-account", "nobody")
                self.assertNotEqual(missing.returncode, 0)
                self.assertIn("no account named nobody", missing.stderr)
            finally:
                service.stop()


class StartupFailureTest(unittest.TestCase):
    def run_service(self, *args):
        return subprocess.run([BINARY, *args], capture_output=True, text=True, timeout=30)

    def test_clear_message_and_failure_status(self):
        with tempfile.TemporaryDirectory() as tmp:
            running = DevService(os.path.join(tmp, "a"))
            try:
                busy = self.run_service("--listen", "127.0.0.1:%d" % running.port, "--data", os.path.join(tmp, "b"))
            finally:
                running.stop()
            blocker = os.path.join(tmp, "file")
            open(blocker, "w").close()
            cases = [
                ("busy port", busy, "cannot listen on"),
                ("unusable data folder",
                 self.run_service("--listen", "127.0.0.1:0", "--data", os.path.join(blocker, "data")),
                 "cannot create the data folder"),
                ("missing certificate",
                 self.run_service("--listen", "127.0.0.1:0", "--data", tmp, "--cert", os.path.join(tmp, "none.pem")),
                 "cannot load the TLS certificate"),
                ("bad listen address", self.run_service("--listen", "localhost", "--data", tmp), "--listen needs"),
            ]
            for label, result, message in cases:
                with self.subTest(label):
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn(message, result.stderr)
                    self.assertNotIn("listening on", result.stdout)


if __name__ == "__main__":
    unittest.main()
