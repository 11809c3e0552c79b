"""Whole-program test harness.

Each test runs the real `mirel` (a build with MIREL_TEST_HOOKS) under Xvfb, with a private
D-Bus session bus, an unlocked gnome-keyring, private HOME and XDG folders and a recording
handler for web and mail links. The program's test-only control socket lets a test list the
views, evaluate JavaScript in a named view (awaiting its promise) and read the window's state.

    class SplashTests(MirelTestCase):
        def test_something(self):
            app = self.start_app()
            app.wait_for_view("auth")
            self.assertEqual(app.eval("auth", "return document.title"), "Mirel Mail")

The reference service is started with `self.start_service()`; the client build trusts its
certificate and talks to it at the build's service origin.
"""

import atexit
import http.server
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

BUILD_DIR = os.environ.get("MIREL_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SOURCE_DIR = os.environ.get("MIREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
APP_ID = os.environ.get("MIREL_APP_ID", "com.mirelmail.Desktop")
SERVICE_ORIGIN = os.environ.get("MIREL_SERVICE_ORIGIN", "https://127.0.0.1:8443")
MIREL = os.path.join(BUILD_DIR, "src", "mirel")
DEVSERVICE = os.path.join(BUILD_DIR, "devservice", "mirel-devservice")
DEVCERT = os.path.join(SOURCE_DIR, ".devcert", "cert.pem")


def wait_until(predicate, timeout=15.0, interval=0.05, message="condition"):
    """Polls until predicate() returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = predicate()
            if value:
                return value
        except Exception as error:  # the condition may not be checkable yet
            last_error = error
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {message}" + (f" (last error: {last_error})" if last_error else ""))


class _Display:
    """One Xvfb for the whole test process."""

    _instance = None

    def __init__(self):
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        self.name = ":" + number.decode().strip()
        atexit.register(self.stop)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(5)

    @classmethod
    def get(cls):
        if cls._instance is None:
            cls._instance = _Display()
        return cls._instance


class ControlClient:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            self.sock.connect(path)
        except OSError:
            self.sock.close()
            raise
        self.file = self.sock.makefile("rwb")
        self.next_id = 1

    def call(self, op, timeout=30.0, **fields):
        request = dict(fields, op=op, id=self.next_id)
        self.next_id += 1
        self.sock.settimeout(timeout)
        self.file.write((json.dumps(request) + "\n").encode())
        self.file.flush()
        line = self.file.readline()
        if not line:
            raise ConnectionError("the program closed the control socket")
        return json.loads(line)

    def close(self):
        try:
            self.file.close()
            self.sock.close()
        except OSError:
            pass


class ScriptError(Exception):
    pass


class App:
    """A running `mirel` process."""

    def __init__(self, case, process, control_path):
        self.case = case
        self.process = process
        self.control_path = control_path
        self.control = None

    def connect(self, timeout=20.0):
        def try_connect():
            if self.process.poll() is not None:
                raise AssertionError(f"mirel ended with status {self.process.returncode}")
            if not os.path.exists(self.control_path):
                return None
            try:
                return ControlClient(self.control_path)
            except OSError:
                return None
        self.control = wait_until(try_connect, timeout, message="the control socket")
        return self

    def call(self, op, **fields):
        answer = self.control.call(op, **fields)
        if not answer.get("ok"):
            raise ScriptError(answer.get("error"))
        return answer.get("value")

    def views(self):
        return self.call("views")

    def view_labels(self):
        return [view["label"] for view in self.views()]

    def window(self):
        return self.call("window")

    def window_action(self, action, **fields):
        return self.call("window_action", action=action, **fields)

    def eval(self, view, script, timeout=30.0):
        """Runs `script` as the body of an async function in the view's main world; returns its
        JSON result, raising ScriptError when it throws or rejects."""
        # The result crosses as JSON text: the engine's own conversion of objects does not
        # keep the order of their members.
        wrapped = ("const __mirelResult = await (async () => {\n%s\n})();\n"
                   "return __mirelResult === undefined ? 'null' : JSON.stringify(__mirelResult);" % script)
        answer = self.control.call("eval", timeout=timeout + 10, view=view, script=wrapped,
                                   timeout_ms=int(timeout * 1000))
        if not answer.get("ok"):
            raise ScriptError(answer.get("error"))
        value = answer.get("value")
        return json.loads(value) if isinstance(value, str) else value

    def invoke(self, view, command, args=None):
        """Calls a command through the page bridge; returns {"ok": value} or {"error": text}."""
        script = ("try { return {ok: await window.__SHELL__.core.invoke(%s, %s)}; }"
                  " catch (e) { return {error: typeof e === 'string' ? e : String(e)}; }"
                  % (json.dumps(command), json.dumps(args if args is not None else {})))
        return self.eval(view, script)

    def invoke_and_leave(self, view, command, args=None):
        """Calls a command that replaces the calling view, without waiting for its reply: the
        view may be gone before the engine could pass the reply back to the test."""
        try:
            self.eval(view, "window.__SHELL__.core.invoke(%s, %s).catch(() => {}); return null;"
                      % (json.dumps(command), json.dumps(args if args is not None else {})))
        except (ConnectionError, ScriptError):
            pass  # the view, or the whole program, may already be gone; callers check the effect

    def sign_in(self, session):
        """Saves an account from the sign-in view; its mail view replaces the sign-in view."""
        self.wait_for_view("auth", timeout=40)
        self.invoke_and_leave("auth", "auth_success", session)
        self.wait_for_view("mail", timeout=30)

    def view_address(self, label):
        """A view's address as the engine reports it. Asked without a script: a script sent to a
        page in the middle of a navigation may never be answered."""
        return next(view["address"] for view in self.views() if view["label"] == label)

    def wait_for_address(self, label, matches, message):
        """Waits until the view has committed an address that `matches`, then for its document."""
        wait_until(lambda: matches(self.view_address(label)), message=message)
        loaded = "return document.readyState === 'complete' && location.href"
        wait_until(lambda: self.eval(label, loaded, timeout=5) == self.view_address(label),
                   message=message + " to load")

    def wait_for_view(self, label, timeout=20.0, alone=True, loaded=True):
        def ready():
            labels = self.view_labels()
            if label not in labels or (alone and labels != [label]):
                return False
            if loaded:
                return self.eval(label, "return document.readyState === 'complete' && location.href !== 'about:blank'",
                                 timeout=5)
            return True
        wait_until(ready, timeout, message=f"the view {label!r} (views: {self._labels_or_none()})")

    def _labels_or_none(self):
        try:
            return self.view_labels()
        except Exception:
            return None

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.case.env, check=True)
        return path

    def wait_exit(self, timeout=15.0):
        return self.process.wait(timeout)

    def stop(self):
        if self.control:
            self.control.close()
            self.control = None
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)

    def kill(self):
        if self.control:
            self.control.close()
            self.control = None
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(5)


class _ForeignProcess:
    """A process the program started itself (a restart), known by its pid only."""

    def __init__(self, pid):
        self.pid = pid
        self.returncode = None

    def poll(self):
        try:
            os.kill(self.pid, 0)
        except ProcessLookupError:
            self.returncode = 0
            return 0
        return None

    def send_signal(self, sig):
        try:
            os.kill(self.pid, sig)
        except ProcessLookupError:
            pass

    def kill(self):
        self.send_signal(signal.SIGKILL)

    def wait(self, timeout=None):
        wait_until(lambda: self.poll() is not None, timeout or 15, message=f"process {self.pid} to end")
        return 0


class MirelTestCase(unittest.TestCase):
    """Gives every test its own folders, session bus, keyring and link recorder."""

    keyring = True

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="mirel-test-")
        self.addCleanup(shutil.rmtree, self.root, True)
        dirs = {name: os.path.join(self.root, name) for name in ("home", "config", "data", "cache", "runtime")}
        for path in dirs.values():
            os.makedirs(path, mode=0o700)
        self.data_folder = os.path.join(dirs["config"], APP_ID)
        self.local_data_folder = os.path.join(dirs["data"], APP_ID)
        self.opened_links = os.path.join(self.root, "opened-links")
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": dirs["home"],
            "XDG_CONFIG_HOME": dirs["config"],
            "XDG_DATA_HOME": dirs["data"],
            "XDG_CACHE_HOME": dirs["cache"],
            "XDG_RUNTIME_DIR": dirs["runtime"],
            "DISPLAY": _Display.get().name,
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            "GDK_BACKEND": "x11",
        }
        self._install_link_recorder(dirs)
        self._processes = []
        self._start_bus()
        if self.keyring:
            self._start_keyring()
        self._apps = []
        self.addCleanup(self._stop_all)

    # -- environment --------------------------------------------------------------------------

    def _install_link_recorder(self, dirs):
        recorder = os.path.join(self.root, "record-link")
        with open(recorder, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.opened_links)
        os.chmod(recorder, 0o755)
        applications = os.path.join(dirs["data"], "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "mirel-test-recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\nExec=%s %%u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
                    "x-scheme-handler/ftp;x-scheme-handler/file;inode/directory;\n" % recorder)
        with open(os.path.join(dirs["config"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for kind in ("x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto",
                         "x-scheme-handler/ftp", "inode/directory"):
                f.write(f"{kind}=mirel-test-recorder.desktop\n")

    def opened(self):
        """Addresses that the program asked the desktop to open, in order."""
        try:
            with open(self.opened_links) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def _start_bus(self):
        config = os.path.join(self.root, "bus.conf")
        with open(config, "w") as f:
            f.write("""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=%s</listen>
<standard_session_servicedirs/>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>""" % self.root)
        bus = subprocess.Popen(["dbus-daemon", "--config-file", config, "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env)
        self._processes.append(bus)
        address = bus.stdout.readline().decode().strip()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _start_keyring(self):
        keyring = subprocess.run(
            ["gnome-keyring-daemon", "--unlock", "--components=secrets", "--daemonize"],
            input=b"mirel-test-keyring", capture_output=True, env=self.env, timeout=20)
        for line in keyring.stdout.decode().splitlines():
            if line.startswith("GNOME_KEYRING_PID="):
                self._keyring_pid = int(line.split("=", 1)[1])

    def _stop_all(self):
        for app in self._apps:
            app.kill()
        if getattr(self, "_keyring_pid", None):
            try:
                os.kill(self._keyring_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for process in reversed(self._processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()

    # -- the program --------------------------------------------------------------------------

    def start_app(self, env=None, args=(), connect=True, executable=MIREL):
        control = os.path.join(self.root, f"control-{len(self._apps)}.sock")
        environment = dict(self.env, MIREL_TEST_CONTROL=control)
        if env:
            environment.update(env)
        log = open(os.path.join(self.root, f"mirel-{len(self._apps)}.out"), "wb")
        process = subprocess.Popen([executable, *args], env=environment, stdout=log, stderr=subprocess.STDOUT)
        log.close()
        app = App(self, process, control)
        self._apps.append(app)
        return app.connect() if connect else app

    def attach_restarted_app(self, app, timeout=30.0):
        """After `app` restarted itself: waits for the new process on the same control socket."""
        old_pid = app.process.pid

        def new_process():
            try:
                client = ControlClient(app.control_path)
            except OSError:
                return None
            answer = client.call("ping")
            if answer.get("value") == old_pid:
                client.close()
                return None
            return client, answer["value"]
        client, pid = wait_until(new_process, timeout, message="the restarted program")
        restarted = App(self, _ForeignProcess(pid), app.control_path)
        restarted.control = client
        self._apps.append(restarted)
        return restarted

    def run_second_launch(self, args=(), timeout=20):
        """Launches the program again, as a user would, and returns its exit status."""
        return subprocess.run([MIREL, *args], env=self.env, timeout=timeout,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode

    def program_output(self, index=0):
        with open(os.path.join(self.root, f"mirel-{index}.out"), "rb") as f:
            return f.read().decode(errors="replace")

    # -- files --------------------------------------------------------------------------------

    def data_path(self, name):
        return os.path.join(self.data_folder, name)

    def write_data_file(self, name, content, mode=0o600):
        os.makedirs(self.data_folder, mode=0o700, exist_ok=True)
        path = self.data_path(name)
        with open(path, "wb") as f:
            f.write(content.encode() if isinstance(content, str) else content)
        os.chmod(path, mode)
        return path

    def read_data_file(self, name):
        with open(self.data_path(name), "rb") as f:
            return f.read()

    def log_lines(self):
        try:
            with open(self.data_path("startup.log"), "rb") as f:
                return f.read().decode().split("\n")[:-1]
        except FileNotFoundError:
            return []

    def wait_for_log(self, line, timeout=20.0):
        wait_until(lambda: line in self.log_lines(), timeout, message=f"the log line {line!r}: {self.log_lines()}")

    # -- other origins ------------------------------------------------------------------------

    def serve_page(self, body, tls=False):
        """Serves `body` (HTML text) at every path of a local server of another origin (its own
        port on 127.0.0.1); with `tls`, over https with the certificate the program trusts for
        the service. Returns the server's port."""
        content = body.encode()

        class Page(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(content)))
                self.end_headers()
                self.wfile.write(content)

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(DEVCERT, os.path.join(os.path.dirname(DEVCERT), "key.pem"))
            server.socket = context.wrap_socket(server.socket, server_side=True)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        return server.server_address[1]

    # -- the reference service ----------------------------------------------------------------

    def start_service(self, data=None):
        """Starts the reference service on the build's service origin; returns its data folder."""
        data = data or os.path.join(self.root, "service")
        os.makedirs(data, exist_ok=True)
        listen = SERVICE_ORIGIN.split("://", 1)[1]
        process = subprocess.Popen([DEVSERVICE, "--listen", listen, "--data", data],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=self.env)
        self._processes.append(process)
        line = process.stdout.readline().decode()
        if "listening on" not in line:
            raise AssertionError("the reference service did not start: " + line + process.stdout.read().decode())
        self.service_process = process
        return data

    def stop_service(self):
        process = getattr(self, "service_process", None)
        if process and process.poll() is None:
            process.terminate()
            process.wait(10)
