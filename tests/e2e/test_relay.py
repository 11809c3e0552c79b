"""The service API relay in the real program: path checks, statuses, bodies and transport failures,
against the reference service over TLS."""

import base64
import hashlib
import http.server
import json
import os
import ssl
import threading

from harness import DEVCERT, SERVICE_ORIGIN, MirelTestCase

# The DER SubjectPublicKeyInfo of a fixed P-256 key, and a wrapped key of the right shape.
P256_SPKI = ("MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE3P6p3WwWSnbCL2yjB6RYV8KaINsHmj+fSPK51v9TTukroep2/D7Oft+SDGedhITPe0rBWZKGO"
             "nXRBA5UtnsKCw==")
WRAPPED = {"iv": base64.b64encode(b"\x01" * 12).decode(), "ciphertext": base64.b64encode(b"\x02" * 80).decode()}


def solve_pow(name):
    """The smallest nonce whose digest starts with 18 zero bits."""
    prefix = ("mirel-pow:v1:" + name + ":").encode()
    nonce = 0
    while int.from_bytes(hashlib.sha256(prefix + str(nonce).encode()).digest()[:3], "big") >> 6:
        nonce += 1
    return str(nonce)


def login_hash(name, password="correct horse"):
    return hashlib.sha256((name + ":" + password).encode()).hexdigest()


BLOCKED_PATHS = [
    "/api",
    "/API/login",
    "api/login",
    SERVICE_ORIGIN + "/api/login",
    "https://example.org/api/login",
    "/api/../admin",
    "/api//login",
    "/api/get-public-key?user=a..b",
]


class RecordingService:
    """An HTTPS server on the service origin that records each request and answers 200 with
    `answer` (bytes)."""

    def __init__(self, answer):
        requests = self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def handle_request(self):
                length = int(self.headers.get("Content-Length") or 0)
                requests.append((self.command, self.path, self.headers.get("Content-Type"), self.rfile.read(length)))
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

            do_GET = do_POST = handle_request

            def log_message(self, *args):
                pass

        host, port = SERVICE_ORIGIN.split("://", 1)[1].rsplit(":", 1)
        self.server = http.server.ThreadingHTTPServer((host, int(port)), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(DEVCERT, os.path.join(os.path.dirname(DEVCERT), "key.pem"))
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class RelayTests(MirelTestCase):
    def start_signed_out_app(self):
        app = self.start_app()
        app.wait_for_view("auth", timeout=30)
        return app

    def post(self, app, path, body):
        return app.invoke("auth", "api_post", {"path": path, "body": body})

    def get(self, app, path):
        return app.invoke("auth", "api_get", {"path": path})

    def result(self, reply):
        """The relay result of a reply that must not be a rejection: (status, body text)."""
        self.assertIn("ok", reply, reply)
        self.assertEqual(sorted(reply["ok"]), ["body", "status"])
        return reply["ok"]["status"], reply["ok"]["body"]

    def test_paths_statuses_and_bodies_against_the_service(self):
        self.start_service()
        app = self.start_signed_out_app()

        with self.subTest("path check"):
            for path in BLOCKED_PATHS:
                self.assertEqual(self.get(app, path), {"error": "blocked"}, path)
                self.assertEqual(self.post(app, path, {}), {"error": "blocked"}, path)
            # The admitted neighbours of the blocked cases reach the service.
            self.assertEqual(self.result(self.post(app, "/api/login", {}))[0], 400)
            status, body = self.result(self.get(app, "/api/get-public-key?user=a.b"))
            self.assertEqual(status, 404)
            self.assertIn("error", json.loads(body))

        with self.subTest("a null body"):
            status, body = self.result(self.post(app, "/api/login", None))
            self.assertEqual(status, 400)
            self.assertEqual(json.loads(body), {"error": "The request body must be a JSON object."})

        with self.subTest("register and log in"):
            registration = {"username": "relay_user", "password_hash": login_hash("relay_user"),
                            "public_key": P256_SPKI, "encrypted_private_key": WRAPPED, "pfp": None,
                            "pow_nonce": solve_pow("relay_user")}
            self.assertEqual(self.result(self.post(app, "/api/register", registration))[0], 200)
            status, body = self.result(self.post(app, "/api/login", {
                "username": "relay_user", "password_hash": login_hash("relay_user")}))
            self.assertEqual(status, 200)
            session = json.loads(body)
            self.assertRegex(session["session_token"], r"^[0-9a-f]{64}$")
            self.assertEqual((session["public_key"], session["encrypted_private_key"]), (P256_SPKI, WRAPPED))
            status, body = self.result(self.get(app, "/api/get-public-key?user=relay_user"))
            self.assertEqual((status, json.loads(body)), (200, {"public_key": P256_SPKI}))

        with self.subTest("an error status is a result, not a rejection"):
            wrong = {"username": "relay_user", "password_hash": login_hash("relay_user", "wrong")}
            for _ in range(5):
                self.assertEqual(self.result(self.post(app, "/api/login", wrong))[0], 401)
            status, body = self.result(self.post(app, "/api/login", wrong))
            self.assertEqual(status, 429)
            self.assertEqual(json.loads(body), {"error": "Too many attempts. Please wait 15 minutes."})

    def test_requests_as_sent_and_answers_as_read(self):
        app = self.start_signed_out_app()
        with self.subTest("an unreachable service is a rejection with the client's message"):
            for reply in (self.get(app, "/api/get-public-key?user=someone"),
                          self.post(app, "/api/login", {"username": "someone", "password_hash": login_hash("someone")})):
                self.assertNotIn("ok", reply)
                self.assertIn("Connection refused", reply["error"])

        service = RecordingService(b'{"text":"caf\xc3\xa9 \xff\xfe end"}')
        self.addCleanup(service.stop)
        self.assertEqual(self.result(self.post(app, "/api/login", None)),
                         (200, '{"text":"caf\u00e9 \ufffd\ufffd end"}'))
        self.assertEqual(self.result(self.post(app, "/api/register?x=1", {"a": [1, "é", None], "b": {}})),
                         (200, '{"text":"caf\u00e9 \ufffd\ufffd end"}'))
        self.assertEqual(self.result(self.get(app, "/api/get-pfp?user=a&viewer=b"))[0], 200)
        self.assertEqual(service.requests, [
            ("POST", "/api/login", "application/json", b"null"),
            ("POST", "/api/register?x=1", "application/json", '{"a":[1,"é",null],"b":{}}'.encode()),
            ("GET", "/api/get-pfp?user=a&viewer=b", None, b""),
        ])

if __name__ == "__main__":
    import unittest
    unittest.main()
