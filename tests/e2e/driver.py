"""The whole-program test driver: a private desktop session with the real `mirel` inside it.

A `Session` gives the program a world of its own: one Xvfb for the whole test process, private
HOME and XDG folders, a private D-Bus session bus that activates nothing from the machine, an
unlocked gnome-keyring on it (unless `keyring=False`), a recording handler for web and mail links,
and on request the reference service and stand-ins for the desktop's notification server and
tray. Everything it starts ends with `close()` (or the end of a `with` block). Tests use it
through `fixtures.MirelTestCase`; scripts and benchmarks use it directly:

    with Session() as session:
        session.start_service()
        app = session.start_app()
        app.wait_for_view("auth")
        print(app.eval("auth", "return document.title"))

Session(keyring=True, notifications=None, tray_watcher=False, accessibility=False)
    keyring           an unlocked gnome-keyring (Secret Service); False: none, and none can be
                      activated, so the program finds no keyring
    notifications     None or "absent": no notification server on the bus; "record": a server
                      that records each Notify call; "fail": one that records and answers Notify
                      with a D-Bus error (desktop.NotificationServer)
    tray_watcher      True: an org.kde.StatusNotifierWatcher from the start
                      (desktop.StatusNotifierWatcher); start_tray_watcher() adds one later
    accessibility     True: the program runs with its accessibility bridge on, connected to
                      the test process's AT-SPI bus and registry (accessibility.Bus); off
                      otherwise, as in a session without assistive technology

  Folders and files: root, env, data_folder, local_data_folder, data_path(name),
    write_data_file(name, content, mode), read_data_file(name), log_lines() (startup.log),
    wait_for_log(line), opened() (addresses the program asked the desktop to open)
  The program: start_app(env=, args=, connect=, executable=) -> App,
    attach_restarted_app(app) -> App, run_second_launch(args, env=) -> exit status,
    program_output(index)
  Other processes: start_service(data=) -> its data folder, stop_service(),
    start_process(argv) (ended with the session)
  Keyring: stop_keyring(), start_keyring(unlocked=True) -> its pid
  D-Bus: bus_address, notifications (the server or None), start_notifications(mode),
    stop_notifications(), tray_watcher (the watcher or None), start_tray_watcher(),
    stop_tray_watcher(), name_has_owner(name)

App (a running program, driven through its test-only control socket)
    views(), view_labels(), view_address(label), window(), window_action(action),
    eval(view, script) -> the script's JSON result (ScriptError when it throws),
    invoke(view, command, args) -> {"ok": value} or {"error": text},
    invoke_and_leave(view, command, args), invoke_later(view, command, args), sign_in(session),
    wait_for_view(label, alone=, loaded=), wait_for_address(label, matches, message),
    screenshot(path), wait_exit(), stop(), kill(), call(op, **fields) (a raw control op),
    process (its Popen)

wait_until(predicate, timeout, message) polls until the predicate gives a true value. It fails at
once with ProgramEnded when a program of a session has ended that its test did not stop, kill,
wait for or see restart: a crash is reported as a crash, not as a timeout.

The build is found through MIREL_BUILD_DIR (default: build/); the service origin, the application
identifier and the pinned certificate come from the environment or else from the build's
CMakeCache.txt.
"""

import atexit
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

SOURCE_DIR = os.path.abspath(os.environ.get("MIREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")))
BUILD_DIR = os.path.abspath(os.environ.get("MIREL_BUILD_DIR", os.path.join(SOURCE_DIR, "build")))


def _read_cache(build):
    values = {}
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                name, equals, value = line.rstrip("\n").partition("=")
                if equals and ":" in name and not name.startswith(("//", "#")):
                    values[name.split(":", 1)[0]] = value
    except OSError:
        pass
    return values


BUILD_CACHE = _read_cache(BUILD_DIR)


def _setting(name, default):
    return os.environ.get(name) or BUILD_CACHE.get(name) or default


APP_ID = _setting("MIREL_APP_ID", "com.mirelmail.Desktop")
SERVICE_ORIGIN = _setting("MIREL_SERVICE_ORIGIN", "https://127.0.0.1:8443")
# The origin on the service's host that test builds admit like the service (the service's port
# plus 1000), where the tests serve mail pages of their own.
TEST_SERVICE_ORIGIN = _setting("MIREL_TEST_SERVICE_ORIGIN", "https://127.0.0.1:9443")
DEVCERT = _setting("MIREL_SERVICE_CERT", os.path.join(SOURCE_DIR, ".devcert", "cert.pem"))
DEVKEY = os.path.join(os.path.dirname(DEVCERT), "key.pem")
MIREL = os.path.join(BUILD_DIR, "src", "mirel")
DEVSERVICE = os.path.join(BUILD_DIR, "devservice", "mirel-devservice")
SCREEN = (1280, 800)


# A sanitizer build's options reach the tests through the environment (tests/CMakeLists.txt).
SANITIZED = any(name in os.environ for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"))
LEAK_CHECK = "detect_leaks=1" in os.environ.get("ASAN_OPTIONS", "")
# LeakSanitizer ends a process that leaked with AddressSanitizer's error status (1), whoever made
# the leak; the web engine's own leaks cannot be suppressed (see _leak_is_ours), so the program's
# exit status would say nothing about our code. The program keeps its own status instead, and
# every report in its output fails the test when the session closes (Session.close).
PROGRAM_SANITIZER_EXIT = "exitcode=0"
# The leak scan runs when the program exits, after its last event: ending takes the scan's time
# as well. The limits only turn a hang into an error.
EXIT_LIMIT = 60.0 if LEAK_CHECK else 15.0
STOP_LIMIT = 60.0 if LEAK_CHECK else 10.0


# The web engine's libraries. An allocation made inside them is the engine's own: the objects that
# JavaScriptCore's collected heap (memory LeakSanitizer does not scan) refers to look leaked at
# exit, and no suppression can name them, as the engine's frames carry no names.
_ENGINE_LIBRARIES = ("libwebkit2gtk-4.1.so", "libjavascriptcoregtk-4.1.so")


def _ours(frame):
    return ("../../src/" in frame or SOURCE_DIR + "/src/" in frame) and "libsanitizer" not in frame


def _leak_is_ours(block):
    """Whether one leak of a LeakSanitizer report was allocated by our code: one of our frames
    comes before (nearer the allocation than) every frame of the web engine's inside. The
    engine's public functions (webkit_*, jsc_*) are not its inside: what they return is the
    caller's to free."""
    for line in block:
        if any(library in line for library in _ENGINE_LIBRARIES) and not (" in webkit_" in line or " in jsc_" in line):
            return False
        if _ours(line):
            return True
    return False


def _sanitizer_reports(path):
    """The reports of AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer in a
    program's output, each with the lines that follow it up to its summary; of a leak report,
    only the leaks that our code allocated (suppressions in tests/tools/lsan-program.supp)."""
    try:
        with open(path, "rb") as f:
            lines = f.read().decode(errors="replace").splitlines()
    except OSError:
        return []
    reports, current = [], None
    for line in lines:
        if current is None and ("ERROR: LeakSanitizer" in line or "ERROR: AddressSanitizer" in line
                                or "runtime error:" in line):
            current = [path + ":", line]
        elif current is not None:
            current.append(line)
            if line.startswith("SUMMARY:") or len(current) > 4000:
                reports.append(current)
                current = None
    if current is not None:
        reports.append(current)
    kept = []
    for report in reports:
        if "ERROR: LeakSanitizer" in report[1]:
            leaks, block = [], None
            for line in report[2:]:
                if line.startswith(("Direct leak", "Indirect leak")):
                    block = [line]
                    leaks.append(block)
                elif block is not None and line.strip():
                    block.append(line)
            leaks = [leak for leak in leaks if _leak_is_ours(leak)]
            if not leaks:
                continue
            report = report[:2] + [line for leak in leaks for line in leak + [""]]
        kept.append("\n".join(report))
    return kept


class ScriptError(Exception):
    """A page script threw or rejected, or a control op failed."""


class ProgramEnded(AssertionError):
    """A program ended while a test still waited on it."""


# Programs that their test expects to keep running; wait_until stops at once when one has ended.
_running = []


def wait_until(predicate, timeout=15.0, interval=0.05, message="condition"):
    """Polls until predicate() returns a true value, which is returned. Exceptions of the
    predicate count as "not yet"; a program that ended meanwhile fails the wait at once.
    `message` may be a function, called for the failure's text: what it reports is then the
    state at the failure, not at the start of the wait."""
    def text():
        if not callable(message):
            return message
        try:
            return message()
        except Exception as error:  # the state it reads may be gone with the program
            return f"a condition whose description failed ({error!r})"
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except ProgramEnded:
            raise
        except Exception as error:  # the condition may not be checkable yet
            last_error = error
        for app in list(_running):
            if app.process.poll() is not None:
                _running.remove(app)
                raise ProgramEnded(f"while waiting for {text()}: {app.describe_end()}")
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out waiting for {text()}" +
                                 (f" (last error: {last_error})" if last_error else ""))
        time.sleep(interval)


def process_tree(root):
    """The pid `root` and the pids of all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (OSError, ValueError, IndexError):
                continue
    found, pending = [], [root]
    while pending:
        pid = pending.pop()
        found.append(pid)
        pending.extend(children.get(pid, []))
    return found


def _end(process, timeout=5):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(5)
    for stream in (process.stdout, process.stderr):
        if stream:
            stream.close()


class Display:
    """One Xvfb for the whole test process, ended when the process exits."""

    _shared = None

    def __init__(self):
        read_fd, write_fd = os.pipe()
        # -noreset: by default the server resets when its last client leaves, and a program that
        # starts while it does (right after a test killed the one before) cannot open the display.
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-noreset", "-screen", "0", "%dx%dx24" % SCREEN,
             "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        if not number.strip():
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.decode().strip()
        atexit.register(self.stop)

    def stop(self):
        _end(self.process)

    @classmethod
    def shared(cls):
        if cls._shared is None:
            cls._shared = Display()
        return cls._shared


class PrivateBus:
    """A private D-Bus session bus. It has no service folders, so nothing on the machine can be
    activated on it: only what a session starts itself is there."""

    def __init__(self, folder, env):
        config = os.path.join(folder, "bus.conf")
        with open(config, "w") as f:
            f.write("""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=%s</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>""" % folder)
        self.process = subprocess.Popen(["dbus-daemon", "--config-file", config, "--nofork", "--print-address=1"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        self.address = self.process.stdout.readline().decode().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon did not start")

    def name_has_owner(self, name):
        answer = subprocess.run(
            ["dbus-send", "--bus=" + self.address, "--print-reply=literal", "--dest=org.freedesktop.DBus", "/",
             "org.freedesktop.DBus.NameHasOwner", "string:" + name], capture_output=True, text=True, timeout=10)
        return answer.stdout.strip().endswith("true")

    def owner_pid(self, name):
        answer = subprocess.run(
            ["dbus-send", "--bus=" + self.address, "--print-reply=literal", "--dest=org.freedesktop.DBus", "/",
             "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:" + name],
            capture_output=True, text=True, timeout=10, check=True)
        return int(answer.stdout.split()[-1])

    def stop(self):
        _end(self.process)


class ControlClient:
    """One connection to the program's control socket: a JSON request and answer per line."""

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
        except OSError:
            pass  # the program may have gone with a request unsent
        self.sock.close()


class App:
    """A running `mirel` process."""

    def __init__(self, session, process, control_path, output_path=None):
        self.session = session
        self.process = process
        self.control_path = control_path
        self.output_path = output_path
        self.control = None
        self.stop_killed = False
        _running.append(self)

    def _expect_end(self):
        if self in _running:
            _running.remove(self)

    def describe_end(self):
        status = self.process.returncode
        if status is not None and status < 0:
            status = "%d (%s)" % (status, signal.Signals(-status).name)
        text = f"mirel ended with status {status}"
        if self.output_path:
            try:
                with open(self.output_path, "rb") as f:
                    tail = f.read().decode(errors="replace").splitlines()[-15:]
                if tail:
                    text += "; the end of its output:\n  " + "\n  ".join(tail)
            except OSError:
                pass
        return text

    def connect(self, timeout=20.0):
        def try_connect():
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

    def refused_navigations(self, view):
        """The addresses of the latest navigations the view's rule refused, oldest first."""
        return self._value(self.control.call("refused_navigations", view=view))

    def stored_sites(self, view):
        """The sites with local storage or cookies in the profile of the view."""
        return self._value(self.control.call("stored_sites", view=view))

    @staticmethod
    def _value(answer):
        if not answer.get("ok"):
            raise ScriptError(answer.get("error"))
        return answer.get("value")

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

    def invoke_later(self, view, command, args=None):
        """Calls a command from a timer of the page, without waiting for its reply: the calling
        view, or the whole program, may be gone right after."""
        try:
            self.eval(view, "setTimeout(() => window.__SHELL__.core.invoke(%s, %s), 0); return null"
                      % (json.dumps(command), json.dumps(args if args is not None else {})))
        except ConnectionError:
            pass  # the program may end before it answers the test's own call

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
        wait_until(ready, timeout, message=lambda: f"the view {label!r} (views: {self._labels_or_none()})")

    def _labels_or_none(self):
        try:
            return self.view_labels()
        except Exception:
            return None

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.session.env, check=True)
        return path

    def wait_exit(self, timeout=None):
        self._expect_end()
        return self.process.wait(timeout or EXIT_LIMIT)

    def _close_control(self):
        if self.control:
            self.control.close()
            self.control = None

    def stop(self):
        """Ends the program as a log-out does. When it has to be killed instead, its leak check
        never ran, which fails the test when the session closes."""
        self._expect_end()
        self._close_control()
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(STOP_LIMIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)
                self.stop_killed = True

    def kill(self):
        self._expect_end()
        self._close_control()
        if self.process.poll() is None:
            self.process.kill()
            # SIGKILL always ends the process; on a busy machine the kernel may take seconds to
            # reap its many threads. The limit only turns a hang into an error.
            self.process.wait(60)


class _ForeignProcess:
    """A process the program started itself (a restart), known by its pid only."""

    def __init__(self, pid):
        self.pid = pid
        self.returncode = None

    def poll(self):
        if self.returncode is None:
            try:
                os.kill(self.pid, 0)
            except ProcessLookupError:
                self.returncode = 0
        return self.returncode

    def send_signal(self, sig):
        try:
            os.kill(self.pid, sig)
        except ProcessLookupError:
            pass

    def kill(self):
        self.send_signal(signal.SIGKILL)

    def wait(self, timeout=None):
        deadline = time.monotonic() + (timeout or 15)
        while self.poll() is None:
            if time.monotonic() >= deadline:
                raise subprocess.TimeoutExpired(str(self.pid), timeout)
            time.sleep(0.05)
        return self.returncode


NOTIFICATION_MODES = (None, "absent", "record", "fail")


class Session:
    """A private desktop session for the program (see the module's description)."""

    def __init__(self, keyring=True, notifications=None, tray_watcher=False, accessibility=False):
        if notifications not in NOTIFICATION_MODES:
            raise ValueError(f"notifications must be one of {NOTIFICATION_MODES}")
        self.root = tempfile.mkdtemp(prefix="mirel-test-")
        self._apps = []
        self._launch_outputs = []
        self._processes = []
        self._keyring_pid = None
        self._desktop = None
        self.bus = None
        self.notifications = None
        self.tray_watcher = None
        try:
            self._prepare(keyring, notifications, tray_watcher)
            if accessibility:
                self._enable_accessibility()
        except BaseException:
            self.close()
            raise

    def _prepare(self, keyring, notifications, tray_watcher):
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
            "DISPLAY": Display.shared().name,
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            "GDK_BACKEND": "x11",
        }
        # A sanitizer build's options (set by the test definitions) reach the program too.
        for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                self.env[name] = os.environ[name]
        self._install_link_recorder(dirs)
        self.bus = PrivateBus(self.root, self.env)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address = self.bus.address
        if keyring:
            self._start_keyring()
        if notifications not in (None, "absent"):
            self.start_notifications(notifications)
        if tray_watcher:
            self.start_tray_watcher()

    def _enable_accessibility(self):
        import accessibility  # needs gir1.2-atspi-2.0; only sessions that ask for it load it
        del self.env["NO_AT_BRIDGE"], self.env["GTK_A11Y"]
        self.env["AT_SPI_BUS_ADDRESS"] = accessibility.Bus.shared().address

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Ends every program and service of the session and removes its folders. Under a leak
        checking build (LeakSanitizer on) the programs are ended as a log-out ends them, so that
        the check runs at their exit, and a report in any program's output fails the test."""
        reports = []
        for app in self._apps:
            if LEAK_CHECK:
                app.stop()
                if app.stop_killed:
                    reports.append(f"mirel ({app.process.pid}) did not end within {STOP_LIMIT:.0f} s of SIGTERM "
                                   "and was killed: its leak check did not run")
            else:
                app.kill()
            if SANITIZED and app.output_path:
                reports += _sanitizer_reports(app.output_path)
        self._apps = []
        if SANITIZED:
            for path in self._launch_outputs:
                reports += _sanitizer_reports(path)
        self._launch_outputs = []
        for process in reversed(self._processes):
            _end(process)
        self._processes = []
        if self._desktop:
            self._desktop.close()
            self._desktop = self.notifications = self.tray_watcher = None
        self._end_keyring()
        if self.bus:
            self.bus.stop()
            self.bus = None
        shutil.rmtree(self.root, ignore_errors=True)
        if reports:
            raise AssertionError("sanitizer report(s) in the program's output:\n" + "\n".join(reports))

    # -- environment --------------------------------------------------------------------------

    def _install_link_recorder(self, dirs):
        recorder = os.path.join(self.root, "record-link")
        with open(recorder, "w") as f:
            # It keeps the environment of its latest run too: what the program hands a handler.
            f.write('#!/bin/sh\nenv > "%s.environment"\nprintf "%%s\\n" "$1" >> "%s"\n'
                    % (self.opened_links, self.opened_links))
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

    def opened_environment(self):
        """The environment of the latest handler the program started to open something, by name."""
        with open(self.opened_links + ".environment") as f:
            return dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)

    def _start_keyring(self, unlocked=True):
        unlock = ["--unlock"] if unlocked else []
        keyring = subprocess.run(
            ["gnome-keyring-daemon", *unlock, "--components=secrets", "--daemonize"],
            input=b"mirel-test-keyring" if unlocked else b"", capture_output=True, env=self.env, timeout=20)
        for line in keyring.stdout.decode().splitlines():
            if line.startswith("GNOME_KEYRING_PID="):
                self._keyring_pid = int(line.split("=", 1)[1])
        # Nothing is activated on this bus: the program must not look before the keyring is there.
        wait_until(lambda: self.bus.name_has_owner("org.freedesktop.secrets"), 20, message="the keyring")
        if not self._keyring_pid:
            self._keyring_pid = self.bus.owner_pid("org.freedesktop.secrets")
        return self._keyring_pid

    def start_keyring(self, unlocked=True):
        """Starts the session's keyring again (its files are kept); `unlocked=False` leaves its
        login keyring locked, as after a log-in that did not unlock it. Returns its pid."""
        return self._start_keyring(unlocked)

    def stop_keyring(self):
        """Ends the session's keyring: then no Secret Service is on the bus."""
        self._end_keyring()
        wait_until(lambda: not self.bus.name_has_owner("org.freedesktop.secrets"), 20, message="the keyring to end")

    def _end_keyring(self):
        if self._keyring_pid:
            try:
                os.kill(self._keyring_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            self._keyring_pid = None

    def name_has_owner(self, name):
        return self.bus.name_has_owner(name)

    def start_process(self, argv, **popen):
        """Starts a helper process (a window manager, say) that ends with the session."""
        popen.setdefault("stdout", subprocess.DEVNULL)
        popen.setdefault("stderr", subprocess.DEVNULL)
        process = subprocess.Popen(argv, env=popen.pop("env", self.env), **popen)
        self._processes.append(process)
        return process

    # -- desktop services on the bus ----------------------------------------------------------

    def _desktop_services(self):
        if self._desktop is None:
            import desktop  # needs python3-gi; only sessions that ask for these services load it
            self._desktop = desktop.Services(self.bus_address)
        return self._desktop

    def start_notifications(self, mode="record"):
        """Puts a notification server on the bus ("record" or "fail"); returns it."""
        if self.notifications:
            raise RuntimeError("the session already has a notification server")
        if mode not in ("record", "fail"):
            raise ValueError("mode must be 'record' or 'fail'")
        self.notifications = self._desktop_services().start_notifications(fail=mode == "fail")
        return self.notifications

    def stop_notifications(self):
        if self.notifications:
            self.notifications.stop()
            self.notifications = None

    def start_tray_watcher(self):
        """Puts a StatusNotifierWatcher on the bus; returns it."""
        if self.tray_watcher:
            raise RuntimeError("the session already has a tray watcher")
        self.tray_watcher = self._desktop_services().start_tray_watcher()
        return self.tray_watcher

    def stop_tray_watcher(self):
        if self.tray_watcher:
            self.tray_watcher.stop()
            self.tray_watcher = None

    # -- the program --------------------------------------------------------------------------

    def start_app(self, env=None, args=(), connect=True, executable=MIREL):
        index = len(self._apps)
        control = os.path.join(self.root, f"control-{index}.sock")
        environment = dict(self._program_env(), MIREL_TEST_CONTROL=control)
        if env:
            environment.update(env)
        output = os.path.join(self.root, f"mirel-{index}.out")
        with open(output, "wb") as log:
            process = subprocess.Popen([executable, *args], env=environment, stdout=log, stderr=subprocess.STDOUT)
        app = App(self, process, control, output)
        self._apps.append(app)
        return app.connect() if connect else app

    def attach_restarted_app(self, app, timeout=30.0):
        """After `app` restarted itself: waits for the new process on the same control socket."""
        app._expect_end()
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

    def run_second_launch(self, args=(), timeout=20, env=None):
        """Launches the program again, as a user would (with `env` added to the session's
        environment), and returns its exit status. Its output is checked for sanitizer reports
        when the session closes."""
        output = os.path.join(self.root, f"launch-{len(self._launch_outputs)}.out")
        self._launch_outputs.append(output)
        with open(output, "wb") as log:
            return subprocess.run([MIREL, *args], env=dict(self._program_env(), **(env or {})),
                                  timeout=timeout + (EXIT_LIMIT if LEAK_CHECK else 0),
                                  stdout=log, stderr=subprocess.STDOUT).returncode

    def _program_env(self):
        """The session's environment for the program itself (see PROGRAM_SANITIZER_EXIT)."""
        if not LEAK_CHECK:
            return self.env
        return dict(self.env, ASAN_OPTIONS=self.env["ASAN_OPTIONS"] + ":" + PROGRAM_SANITIZER_EXIT)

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
        wait_until(lambda: line in self.log_lines(), timeout, message=lambda: f"the log line {line!r}: {self.log_lines()}")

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
