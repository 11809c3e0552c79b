"""Service faults seen from the sign-in page in the real program: a stand-in on the service's
address that is down, shows a certificate the program does not trust, answers garbage, sends a
50 MiB body without a length, or cuts the connection in the middle of the body. The relay
answers each with an error or the documented result, the page shows its message, nothing is
saved, and the program keeps answering."""

import os
import random
import re
import socket
import ssl
import subprocess
import threading

import driver
from driver import SERVICE_ORIGIN
from fixtures import MirelTestCase

LOGIN = r"""
const $ = (id) => document.getElementById(id);
const fill = (id, value) => { $(id).value = value; $(id).dispatchEvent(new Event('input', {bubbles: true})); };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
fill('login-user', 'alice'); fill('login-pass', 'correct horse battery'); $('login-btn').click();
await sleep(50);
for (const end = Date.now() + 60000; $('login-btn').disabled && Date.now() < end; await sleep(25));
return $('login-error').classList.contains('hidden') ? null : $('login-error').textContent;
"""
CONNECTION_PROBLEM = "Could not sign in. Check your connection and try again."
NO_SESSION = "Invalid username or password."


class StandIn:
    """A TLS server on the service's address that reads one request head per connection and
    answers it with `answer(sock)`; it records the request lines it read."""

    def __init__(self, cert, key, answer):
        self.requests = []
        host, port = SERVICE_ORIGIN.split("://", 1)[1].rsplit(":", 1)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((host, int(port)))
        self.listener.listen(8)
        self.answer = answer
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                plain, _ = self.listener.accept()
            except OSError:
                return  # stopped
            threading.Thread(target=self.handle, args=(plain,), daemon=True).start()

    def handle(self, plain):
        try:
            with self.context.wrap_socket(plain, server_side=True) as sock:
                head = b""
                while b"\r\n\r\n" not in head:
                    chunk = sock.recv(4096)
                    if not chunk:
                        return
                    head += chunk
                self.requests.append(head.split(b"\r\n", 1)[0].decode())
                # The request's body is read too: closing a socket with unread data resets the
                # connection, and the program would lose what was sent before the reset.
                header, body = head.split(b"\r\n\r\n", 1)
                match = re.search(rb"(?im)^content-length:\s*(\d+)", header)
                length = int(match.group(1)) if match else 0
                while len(body) < length:
                    chunk = sock.recv(4096)
                    if not chunk:
                        return
                    body += chunk
                self.answer(sock)
        except OSError:
            pass  # the handshake failed or the program stopped reading

    def stop(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)  # wakes the blocked accept()
        except OSError:
            pass  # already stopped
        self.listener.close()


def garbage(sock):
    sock.sendall(random.Random(7).randbytes(4096) + b"\r\n\r\n")
    sock.recv(1)  # until the program gives up on it


def unsized_50_mib(sock):
    sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n")
    chunk = b"x" * (1 << 20)
    for _ in range(50):
        sock.sendall(chunk)


def cut_mid_body(sock):
    sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n"
                 b'{"session_token":"' + b"a" * 1000)


class ServiceFaultTests(MirelTestCase):
    def other_certificate(self):
        """A certificate for the service's address that the program does not trust."""
        cert, key = os.path.join(self.root, "other-cert.pem"), os.path.join(self.root, "other-key.pem")
        host = SERVICE_ORIGIN.split("://", 1)[1].rsplit(":", 1)[0]
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=" + host,
                        "-addext", "subjectAltName=IP:" + host], check=True, capture_output=True)
        return cert, key

    def test_a_broken_service_gives_a_clear_error_and_saves_nothing(self):
        app = self.start_app()
        app.wait_for_view("auth", timeout=40)
        own = (driver.DEVCERT, driver.DEVKEY)
        # (what, the stand-in's certificate and answer or None for none, the relay's answer to a
        # check, the message of the sign-in page)
        cases = [
            ("service down", None, None, "Connection refused", CONNECTION_PROBLEM),
            ("certificate of another", self.other_certificate(), lambda sock: None, "TLS certificate", CONNECTION_PROBLEM),
            ("garbage instead of HTTP", own, garbage, "HTTP response", CONNECTION_PROBLEM),
            ("50 MiB body without a length", own, unsized_50_mib, "larger than 16 MiB", CONNECTION_PROBLEM),
            # A body that cannot be read comes back as the empty text with the status it had.
            ("connection cut mid-body", own, cut_mid_body, {"status": 200, "body": ""}, NO_SESSION),
        ]
        for what, certificate, answer, relayed, shown in cases:
            with self.subTest(what):
                server = None
                if certificate:
                    server = StandIn(*certificate, answer)
                    self.addCleanup(server.stop)
                reply = app.invoke("auth", "api_get", {"path": "/api/get-public-key?user=alice"})
                if isinstance(relayed, dict):
                    self.assertEqual(reply, {"ok": relayed})
                else:
                    self.assertEqual(sorted(reply), ["error"], reply)
                    self.assertIn(relayed, reply["error"])
                    self.assertTrue(reply["error"].strip(), "an error says what failed")
                self.assertEqual(app.eval("auth", LOGIN, timeout=90), shown)
                if what == "certificate of another":
                    self.assertEqual(server.requests, [], "no request reached a server the program does not trust")
                if server:
                    server.stop()
                self.assertEqual(app.view_labels(), ["auth"])
                self.assertFalse(os.path.exists(self.data_path("accounts.bin")))
        # The program still answers, and the real service works afterwards.
        self.start_service()
        reply = app.invoke("auth", "api_get", {"path": "/api/get-public-key?user=alice"})
        self.assertEqual(reply["ok"]["status"], 404)


if __name__ == "__main__":
    import unittest
    unittest.main()
