"""The service API relay in the real program: path checks, statuses, bodies and transport failures,
against the reference service over TLS."""

import http.server
import json
import ssl
import threading

import driver
from driver import SERVICE_ORIGIN
from fixtures import P256_SPKI, WRAPPED_KEY, HttpServer, MirelTestCase, login_hash, registration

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


class RelayTestCase(MirelTestCase):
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


class RelayTests(RelayTestCase):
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
            self.assertEqual(self.result(self.post(app, "/api/register", registration("relay_user")))[0], 200)
            status, body = self.result(self.post(app, "/api/login", {
                "username": "relay_user", "password_hash": login_hash("relay_user")}))
            self.assertEqual(status, 200)
            session = json.loads(body)
            self.assertRegex(session["session_token"], r"^[0-9a-f]{64}$")
            self.assertEqual((session["public_key"], session["encrypted_private_key"]), (P256_SPKI, WRAPPED_KEY))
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

        # A server on the service origin in place of the service: it records what the relay sends.
        host, port = SERVICE_ORIGIN.split("://", 1)[1].rsplit(":", 1)
        service = HttpServer(b'{"text":"caf\xc3\xa9 \xff\xfe end"}', host=host, port=int(port), tls=True)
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

class RoutingService:
    """A server on the service origin in place of the service, with one answer per path:
    (status, headers, body), where body may be a number of bytes to stream. Records paths."""

    def __init__(self, routes):
        paths = self.paths = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                paths.append(self.path)
                status, headers, body = routes.get(self.path, (404, {}, b"{}"))
                self.send_response(status)
                length = body if isinstance(body, int) else len(body)
                self.send_header("Content-Length", str(length))
                for name, value in headers.items():
                    self.send_header(name, value)
                self.end_headers()
                try:
                    if isinstance(body, int):
                        chunk = b"x" * (1 << 20)
                        for _ in range(body >> 20):
                            self.wfile.write(chunk)
                    else:
                        self.wfile.write(body)
                except OSError:
                    pass  # the client stopped reading

            def log_message(self, *args):
                pass

        host, port = SERVICE_ORIGIN.split("://", 1)[1].rsplit(":", 1)
        self.server = http.server.ThreadingHTTPServer((host, int(port)), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(driver.DEVCERT, driver.DEVKEY)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class RelayLimitsTests(RelayTestCase):
    def test_an_oversized_answer_is_refused_and_redirects_stay_on_the_service_api(self):
        elsewhere = HttpServer(b'{"secret":"from elsewhere"}')
        self.addCleanup(elsewhere.stop)
        away = "http://127.0.0.1:%d/api/secret" % elsewhere.port
        service = RoutingService({
            "/api/huge": (200, {"Content-Type": "application/json"}, 50 << 20),
            "/api/away": (307, {"Location": away}, b""),
            "/api/other-scheme": (302, {"Location": SERVICE_ORIGIN.replace("https:", "http:") + "/api/target"}, b""),
            "/api/off-api": (307, {"Location": "/admin"}, b""),
            "/api/traversal": (307, {"Location": "/api/../admin"}, b""),
            "/api/moved": (307, {"Location": "/api/target"}, b""),
            "/api/target": (200, {"Content-Type": "application/json"}, b'{"here":true}'),
            "/admin": (200, {}, b'{"admin":true}'),
        })
        self.addCleanup(service.stop)
        app = self.start_signed_out_app()

        reply = self.get(app, "/api/huge")
        self.assertEqual(sorted(reply), ["error"], "the 50 MiB answer came through")
        self.assertIn("larger than 16 MiB", reply["error"])

        for path, status in (("/api/away", 307), ("/api/other-scheme", 302), ("/api/off-api", 307),
                             ("/api/traversal", 307)):
            with self.subTest(path=path):
                self.assertEqual(self.result(self.get(app, path))[0], status)
        self.assertEqual(elsewhere.requests, [])
        self.assertNotIn("/admin", service.paths)
        # A redirect that stays on the service's API is followed.
        self.assertEqual(self.result(self.get(app, "/api/moved")), (200, '{"here":true}'))
        # The program still answers after the large body.
        self.assertEqual(app.invoke("auth", "capture_supported"), {"ok": False})


if __name__ == "__main__":
    import unittest
    unittest.main()
