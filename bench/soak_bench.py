#!/usr/bin/env python3
"""A long run: one program on the reference service, driven through the day's work many times over.

    scripts/bench soak [--cycles 2000] [--warmup 20] [--every 50] [--no-chromium] [--json FILE]
                       [--steps in_mail,switch,...]

--steps repeats only the named steps of the cycle below (after a warm-up of whole cycles), without
Chromium: what a single step leaves behind.

SIGTERM (or SIGINT) ends a run early: after the cycle under way it records once more and prints
the summary over the records it has.

Needs a test-hooks build (it drives the program through the test control socket), the system's
Python with python3-gi (the recording notification server and the tray watcher), and for the
comparison Debian's `chromium` and `libnss3-tools`. It starts the reference service on the
build's service origin, so it must not run beside the whole-program tests.

Three accounts are signed in; then every cycle, in the mail view of the active account:
a new mail announced by the reference inbox (its "demo mail" button, which makes a native
notification; the recording notification server must receive it), the account picker opened
and closed, the settings overlay opened and closed, a download clicked with the real pointer and
cancelled in the save chooser (the test control's recording chooser), the window hidden and
shown; then the window closed, which locks the session (lock on close, a tray on the bus) and
mounts the sign-in page's lock; one relay call (`api_get` of a public key) from that page; the
window shown; the password's hand-off (`auth_success`) unlocks and mounts the mail view again;
and a switch to the next of the three accounts, which mounts its mail view.

After --warmup cycles, and then every --every cycles, it records: PSS of the UI, web and
network processes (/proc/PID/smaps_rollup), the UI process's open file descriptors and threads
(and among them the engine's IPC receive threads, one per connection to an engine process),
the number of the program's descendant processes (the engine's processes and their sandbox
helpers), the longest UI-thread stall (test-hooks ops `stall_start`/`stall_stop`: the longest
gap between ticks of a 1 ms timer) outside the mounts of a view and, apart, around them, and the
size of the data folders (configuration, data, cache). With Chromium (unless --no-chromium), an
app window on the same inbox with the same session does the page work that applies to it in
the same cycle (a reload of the inbox and the demo mail's notification), and its tree's PSS is
recorded at the same points.

At the end: the figures at every point, the slope of each per 1,000 cycles (least squares over
the points after the warm-up), and the budget over the run: UI PSS grows under 5 MiB per 2,000
cycles, descriptors and threads end where they started, the number of engine processes stays the
same, no stall of 100 ms or more outside the mounts, the data folders do not grow.
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
os.environ.setdefault("MIREL_BUILD_DIR", os.path.join(SOURCE, "build"))
os.environ.setdefault("MIREL_SOURCE_DIR", SOURCE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
sys.path.insert(0, HERE)

import driver  # noqa: E402
import windowing  # noqa: E402
from fixtures import account_session, save_accounts_by_sign_in  # noqa: E402
from mail_memory_bench import Chromium, measure, registered_session  # noqa: E402

ACCOUNTS = ["alice", "bob", "carol"]
# The steps of a cycle in their order, each with whether it runs outside a view's mount.
STEPS = ((True, "in_mail"), (False, "lock"), (True, "on_lock_page"), (False, "unlock"), (False, "switch"))
SHELL_READY = """
const anchor = document.getElementById('account-btn');
return !!(document.getElementById('md-tb') && document.getElementById('md-settings-entry')
          && document.getElementById('demo-mail') && anchor && anchor.style.cursor === 'pointer');
"""
LOCKED = "return document.getElementById('login-eyebrow')?.textContent === 'Locked'"
SHOWN = "return document.getElementById(%s).classList.contains('md-show')"
ADD_LINK = """
document.getElementById('soak-download')?.remove();
const a = document.createElement('a');
a.id = 'soak-download';
a.href = URL.createObjectURL(new Blob(['soak'], {type: 'application/octet-stream'}));
a.download = 'soak.txt';
a.textContent = 'Download';
a.style.cssText = 'position:fixed;left:300px;top:300px;width:200px;height:60px;z-index:2147483647;background:#c33;display:block';
document.body.append(a);
return null;
"""


def click(app, selector):
    app.eval("mail", "document.querySelector(%s).click(); return null" % json.dumps(selector))


def folder_size(path):
    total = 0
    for base, _, files in os.walk(path):
        for name in files:
            try:
                total += os.lstat(os.path.join(base, name)).st_size
            except OSError:
                pass
    return total


def thread_names(pid):
    """The UI process's threads counted by name."""
    names = {}
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                name = f.read().strip()
        except OSError:
            continue
        names[name] = names.get(name, 0) + 1
    return names


def slope(points, key):
    """Least-squares slope of points[i][key] over points[i]["cycle"], per 1,000 cycles."""
    xs = [p["cycle"] for p in points]
    ys = [p[key] for p in points]
    if len(xs) < 2:
        return 0.0
    mx, my = statistics.mean(xs), statistics.mean(ys)
    den = sum((x - mx) ** 2 for x in xs)
    return 1000.0 * sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / den if den else 0.0


class Soak:
    def __init__(self, session, chromium):
        self.session = session
        self.chromium = chromium
        self.app = session.start_app()
        self.pointer = windowing.Pointer(session)
        self.active = 0
        self.stall_outside = 0   # µs, the longest since the last record
        self.stall_mounts = 0
        self.sent = 0
        self.step_times = {}
        self.faults = []
        self.chromium_sent = 0
        if chromium:
            chromium.tools.call("Browser.grantPermissions", origin=driver.SERVICE_ORIGIN, permissions=["notifications"])

    # -- the program's steps ------------------------------------------------------------------

    def wait_for_mail(self):
        app = self.app
        app.wait_for_view("mail", timeout=60)
        driver.wait_until(lambda: app.eval("mail", SHELL_READY, timeout=5), 30, message="the shell")

    def stall(self, outside, step):
        """Runs step() inside a UI-thread stall window; keeps the longest gap of its kind and the
        step's time."""
        self.app.call("stall_start")
        began = time.monotonic()
        step()
        self.step_times.setdefault(step.__name__, []).append(time.monotonic() - began)
        gap = self.app.call("stall_stop")["longest_gap_us"]
        if outside:
            self.stall_outside = max(self.stall_outside, gap)
        else:
            self.stall_mounts = max(self.stall_mounts, gap)

    def sign_in(self):
        save_accounts_by_sign_in(self.app, ACCOUNTS)
        self.active = len(ACCOUNTS) - 1
        self.wait_for_mail()
        driver.wait_until(lambda: self.app.window()["visible"], message="the window")
        self.app.call("save_chooser", mode="record")

    def in_mail(self):
        app, server = self.app, self.session.notifications
        # A new mail, announced by the page with a native notification.
        self.sent += 1
        click(app, "#demo-mail")
        driver.wait_until(lambda: self.received("Mirel Mail") >= self.sent, 30, message="the notification")
        # The picker and the overlay, each opened and closed.
        for opener, panel, closer in (("#account-btn", "md-ap", "#account-btn"),
                                      ("#md-settings-entry", "md-ov", "#md-close-set")):
            click(app, opener)
            driver.wait_until(lambda: app.eval("mail", SHOWN % json.dumps(panel)), message=panel + " shown")
            click(app, closer)
            driver.wait_until(lambda: not app.eval("mail", SHOWN % json.dumps(panel)), message=panel + " closed")
        # A download the user clicks and cancels in the chooser.
        asked = len(app.call("save_chooser_requests"))
        app.eval("mail", ADD_LINK)
        window = app.window()
        self.pointer.click(window["x"] + 400, window["y"] + 330)
        driver.wait_until(lambda: len(app.call("save_chooser_requests")) > asked, 30, message="the chooser")
        app.call("save_chooser_answer", path=None)
        app.eval("mail", "document.getElementById('soak-download').remove(); return null")
        # Hidden and shown.
        app.window_action("hide")
        driver.wait_until(lambda: not app.window()["visible"], message="the window to hide")
        app.window_action("show")
        driver.wait_until(lambda: app.window()["visible"], message="the window to show")

    def received(self, app_name):
        return sum(1 for note in self.session.notifications.received() if note.app_name == app_name)

    def lock(self):
        app = self.app
        app.window_action("close")
        driver.wait_until(lambda: not app.window()["visible"], message="the window to hide")
        driver.wait_until(lambda: app.view_labels() == ["auth"] and app.eval("auth", LOCKED, timeout=5), 60,
                          message="the lock page")

    def on_lock_page(self):
        app = self.app
        reply = app.invoke("auth", "api_get", {"path": "/api/get-public-key?user=" + ACCOUNTS[self.active]})
        if "ok" not in reply:
            raise RuntimeError("the relay call failed: %r" % reply)
        app.window_action("show")
        driver.wait_until(lambda: app.window()["visible"], message="the window to show")

    def unlock(self):
        self.app.invoke_and_leave("auth", "auth_success", account_session(ACCOUNTS[self.active]))
        self.wait_for_mail()

    def switch(self):
        self.active = (self.active + 1) % len(ACCOUNTS)
        self.app.invoke_and_leave("mail", "switch_account", {"username": ACCOUNTS[self.active]})
        driver.wait_until(lambda: ACCOUNTS[self.active] in (
            self.app.eval("mail", "return localStorage.getItem('mirel_user')", timeout=5) or ""), 60,
            message="the switched account's mail view")
        self.wait_for_mail()

    def cycle(self, only=None):
        # A step that fails is counted and the cycle goes on: the lock that follows mounts the
        # sign-in page anew, from whatever state the mail view was left in.
        for outside, name in STEPS:
            if only and name not in only:
                continue
            step = getattr(self, name)
            try:
                self.stall(outside, step)
            except (AssertionError, driver.ScriptError, RuntimeError) as error:
                if isinstance(error, driver.ProgramEnded):
                    raise
                self.faults.append("%s: %s" % (step.__name__, str(error).splitlines()[0][:200]))
                print("fault in %s" % self.faults[-1], flush=True)
                try:
                    self.app.call("stall_stop")
                except Exception:
                    pass
        if self.chromium and not only:
            self.chromium_cycle()

    # -- Chromium's share of the same page work -----------------------------------------------

    def chromium_cycle(self):
        began = time.monotonic()
        self._chromium_cycle()
        self.step_times.setdefault("chromium", []).append(time.monotonic() - began)

    def _chromium_cycle(self):
        tools = self.chromium.tools
        self.chromium.open_inbox(paint=False)
        driver.wait_until(lambda: tools.evaluate("!!document.getElementById('demo-mail')"), 30,
                          message="Chromium's demo button")
        tools.evaluate("document.getElementById('demo-mail').click()")
        self.chromium_sent += 1

    def received_not(self, app_name):
        return sum(1 for note in self.session.notifications.received() if note.app_name != app_name)

    # -- records ------------------------------------------------------------------------------

    def folders(self):
        env = self.session.env
        return [os.path.join(env[name], driver.APP_ID) for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME")]

    def file_sizes(self):
        sizes = {}
        for folder in self.folders():
            for base, _, files in os.walk(folder):
                for name in files:
                    path = os.path.join(base, name)
                    try:
                        sizes[os.path.relpath(path, self.session.root)] = os.lstat(path).st_size
                    except OSError:
                        pass
        return sizes

    def record(self, cycle):
        pid = self.app.process.pid
        tree = measure(pid, None, "mirel")
        with open("/proc/%d/status" % pid) as f:
            threads = int(next(line for line in f if line.startswith("Threads:")).split()[1])
        kinds = thread_names(pid)
        folders = self.folders()
        point = {
            "cycle": cycle,
            "time": time.monotonic(),
            "ui_pss": tree["ui"], "web_pss": tree["web"], "network_pss": tree["network"],
            "fds": len(os.listdir("/proc/%d/fd" % pid)),
            "threads": threads,
            # The engine's IPC connections each have a receive thread of their own, with an eventfd.
            "receive_queues": kinds.get("ReceiveQueue", 0),
            # By name, for the JSON: which threads a record's count holds.
            "thread_names": kinds,
            "processes": len(driver.process_tree(pid)) - 1,
            "stall_outside_ms": self.stall_outside / 1000.0,
            "stall_mounts_ms": self.stall_mounts / 1000.0,
            "folders_kib": sum(folder_size(folder) for folder in folders) / 1024.0,
            "load": os.getloadavg()[0],
            "faults": len(self.faults),
        }
        if self.chromium:
            chromium = self.chromium.measure()
            # Chromium may hand its notifications to the session bus's notification server too.
            point.update(chromium_total=chromium["total"], chromium_ui=chromium["ui"], chromium_web=chromium["web"],
                         chromium_notified=self.received_not("Mirel Mail"), chromium_clicks=self.chromium_sent,
                         chromium_permission=self.chromium.tools.evaluate("Notification.permission"))
        self.stall_outside = self.stall_mounts = 0
        return point


COLUMNS = [("cycle", "%6d"), ("ui_pss", "%7.1f"), ("web_pss", "%7.1f"), ("network_pss", "%7.1f"), ("fds", "%4d"),
           ("threads", "%4d"), ("receive_queues", "%4d"), ("processes", "%4d"), ("stall_outside_ms", "%7.1f"), ("stall_mounts_ms", "%7.1f"),
           ("folders_kib", "%8.1f"), ("chromium_total", "%7.1f"), ("faults", "%3d"), ("load", "%5.1f")]


def show(point):
    return "  ".join((fmt % point[key]) if key in point else "      -" for key, fmt in COLUMNS)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cycles", type=int, default=2000, help="cycles after the warm-up")
    parser.add_argument("--warmup", type=int, default=20)
    parser.add_argument("--every", type=int, default=50, help="cycles between records")
    parser.add_argument("--no-chromium", action="store_true")
    parser.add_argument("--json")
    parser.add_argument("--steps", help="run only these steps of a cycle, comma-separated (in_mail, lock, "
                        "on_lock_page, unlock, switch; lock and unlock go together), without Chromium: what one "
                        "step leaves behind")
    options = parser.parse_args()
    only = set(options.steps.split(",")) if options.steps else None
    if only:
        known = {name for _, name in STEPS}
        if only - known:
            sys.exit("soak_bench: unknown steps %s" % ", ".join(sorted(only - known)))
        if ("lock" in only) != ("unlock" in only):
            sys.exit("soak_bench: lock and unlock go together (each leaves the view the other starts from)")
        options.no_chromium = True
    use_chromium = not options.no_chromium
    if use_chromium and not (shutil.which("chromium") and shutil.which("certutil")):
        sys.exit("soak_bench: chromium or certutil is not installed (apt-get install chromium libnss3-tools), "
                 "or run with --no-chromium")

    load_start = os.getloadavg()
    root = tempfile.mkdtemp(prefix="mirel-soak-")
    points = []
    started = time.monotonic()
    chromium = None
    try:
        with driver.Session(notifications="record", tray_watcher=True) as session:
            session.start_service()
            if use_chromium:
                # Its window lies under the program's on the same screen: it must not stop drawing it.
                chromium = Chromium(root, 0, session.env, registered_session("soakuser"),
                                    flags=["--disable-backgrounding-occluded-windows",
                                           "--disable-renderer-backgrounding"])
            soak = Soak(session, chromium)
            soak.sign_in()
            for _ in range(options.warmup):
                soak.cycle()
            print("  ".join(key.rjust(len(fmt % 0)) for key, fmt in COLUMNS), flush=True)
            points.append(soak.record(0))
            print(show(points[-1]), flush=True)
            sizes_before = soak.file_sizes()
            # SIGTERM or SIGINT ends the run after the cycle under way, with a last record and the
            # summary over what was recorded (a run started in the background ignores SIGINT).
            stop = []
            for number in (signal.SIGTERM, signal.SIGINT):
                signal.signal(number, lambda *_: stop.append(True))
            for cycle in range(1, options.cycles + 1):
                soak.cycle(only)
                if cycle % options.every == 0 or cycle == options.cycles or stop:
                    points.append(soak.record(cycle))
                    print(show(points[-1]), flush=True)
                if stop:
                    print("stopped after cycle %d" % cycle, flush=True)
                    break
            sizes_after = soak.file_sizes()
            print("files of the data folders that grew or came (bytes):")
            for name in sorted(set(sizes_before) | set(sizes_after)):
                before, after = sizes_before.get(name, 0), sizes_after.get(name, 0)
                if after != before:
                    print("  %-70s %8d -> %8d" % (name, before, after))
            print("median time of each step (s): " + ", ".join(
                "%s %.2f" % (name, statistics.median(times)) for name, times in soak.step_times.items()))
            soak.pointer.close()
            soak.app.stop()
    finally:
        if chromium:
            chromium.stop()
        shutil.rmtree(root, ignore_errors=True)

    elapsed = time.monotonic() - started
    first, last = points[0], points[-1]
    print()
    print("%d cycles%s after %d of warm-up in %.0f s (%.1f s a cycle); load average at start %.1f, at end %.1f" % (
        last["cycle"], " of " + options.steps if only else "", options.warmup, elapsed, elapsed / max(1, last["cycle"] + options.warmup), load_start[0],
        os.getloadavg()[0]))
    print("slope per 1,000 cycles: " + ", ".join(
        "%s %+.2f" % (key, slope(points, key)) for key in
        ("ui_pss", "web_pss", "network_pss", "fds", "threads", "receive_queues", "processes", "folders_kib", "chromium_total")
        if key in first))
    scale = 2000.0 / max(1, last["cycle"])
    later = points[1:] or points
    checks = [
        ("UI PSS grows under 5 MiB per 2,000 cycles", "%+.1f MiB (slope)" % (slope(points, "ui_pss") * 2),
         slope(points, "ui_pss") * 2 < 5),
        ("descriptors end where they started", "%d -> %d" % (first["fds"], last["fds"]), last["fds"] <= first["fds"]),
        ("threads end where they started", "%d -> %d" % (first["threads"], last["threads"]),
         last["threads"] <= first["threads"]),
        ("engine processes constant", "%s" % sorted({p["processes"] for p in points}),
         len({p["processes"] for p in points}) == 1),
        ("no stall >= 100 ms outside mounts", "longest %.1f ms (mounts: %.1f ms)" % (
            max(p["stall_outside_ms"] for p in later), max(p["stall_mounts_ms"] for p in later)),
         max(p["stall_outside_ms"] for p in later) < 100),
        ("data folders do not grow", "%.1f -> %.1f KiB" % (first["folders_kib"], last["folders_kib"]),
         last["folders_kib"] <= first["folders_kib"]),
    ]
    if scale != 1.0:
        print("(the run has %d cycles, not 2,000: the UI PSS budget is read from the slope)" % last["cycle"])
    for name, figure, met in checks:
        print("  %-45s %-40s %s" % (name, figure, "met" if met else "MISSED"))
    if options.json:
        with open(options.json, "w") as f:
            json.dump({"points": points, "warmup": options.warmup, "elapsed_s": elapsed,
                       "load_start": load_start, "load_end": os.getloadavg()}, f, indent=2)


if __name__ == "__main__":
    main()
