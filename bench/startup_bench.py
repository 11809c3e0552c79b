#!/usr/bin/env python3
"""Start-up benchmark: the program's splash against Chromium and a bare WebKitGTK window.

    bench/startup_bench.py [--build DIR] [--rounds 7] [--only mirel,webkit-like,webkit,chromium]
                           [--other-mirel EXECUTABLE] [--json FILE]

Under one Xvfb (1280x800x24) and one private session bus, each round starts, one after another
and in a rotating order, with fresh home, XDG folders and browser profile each time:

- mirel: the program, first run, showing its splash view from its asset bundle;
- webkit-like: bench/startup_webkit --like-program, a bare WebKitGTK window that asks the engine
  for the same work as the program (its own data folders, the web process sandbox, the same
  compositing choice, the program's asset bundle served under the same secure scheme) without the
  program's shell (application, single-instance name, settings, bridge, tray), showing the splash
  page from the bundle: the like-for-like floor;
- webkit: bench/startup_webkit, a bare WebKitGTK window with the engine's defaults, showing
  frontend/splash.html from a local HTTP server;
- chromium: Debian's Chromium showing the same address in an app window (--app, a fresh profile,
  --password-store=basic, background networking, component updates, sync and first-run pages off).
  As root it needs --no-sandbox, which only makes it cheaper.

All four windows are 1080x740 in the middle of the screen. Measured from the moment the process
is started:

- first frame: the first frame in which the splash's logo shows, seen by bench/startup_probe,
  which polls the screen around the centre every 4 ms for the logo's blue. The splash paints its
  page dark and then fades the logo in (after its font is ready and two animation frames), so
  this is the first frame that shows the splash's content in every engine, found the same way;
- CPU to first frame: the time every process of the tree has run on a CPU until the first frame
  (/proc/PID/schedstat), which depends less on the machine's load than the wall-clock times;
- gone: the first frame after that without the logo (the page has faded out at the end of its
  animation, 300 ms before it calls splash_ready).
- splash_ready (the program only): when startup.log gets "splash_ready: invoked".
- PSS: the proportional set size of the whole process tree (the process, every descendant, and
  any process whose command line names the run's private folder, such as Chromium's crash
  handler), summed from /proc/PID/smaps_rollup one second after the first frame, while the splash
  shows.

With --other-mirel, another build of the program (a copy of the executable before a change, say)
runs in every round as well, as mirel-other, for a comparison within the same run.

A first warm-up round is not counted. Medians over the rounds, and ratios taken within each round
(then their median), are printed; --json writes every measurement.
"""

import argparse
import functools
import http.server
import json
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
# Around the centre of the screen, where the logo fades in (a little lower in Chromium, below its
# window's title bar).
PROBE_SIZE = (120, 140)
PSS_DELAY = 1.0
RUN_TIMEOUT = 30.0

CHROMIUM_FLAGS = [
    "--password-store=basic", "--no-first-run", "--no-default-browser-check", "--disable-sync",
    "--disable-background-networking", "--disable-component-update", "--disable-default-apps",
    "--disable-domain-reliability", "--no-pings", "--metrics-recording-only",
    "--disable-features=Translate,OptimizationHints,MediaRouter,DialMediaRouteProvider",
    "--window-position=100,30", "--window-size=1080,740",
]


def load_driver(build):
    """The whole-program test driver (its Xvfb and private session bus), pointed at `build`."""
    os.environ["MIREL_BUILD_DIR"] = build
    os.environ["MIREL_SOURCE_DIR"] = SOURCE
    sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
    import driver
    return driver


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                          **{".woff2": "font/woff2", ".js": "text/javascript"})

    def log_message(self, *args):
        pass


def serve_frontend():
    handler = functools.partial(QuietHandler, directory=os.path.join(SOURCE, "frontend"))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d/splash.html" % server.server_address[1]


def all_processes():
    """{pid: (ppid, command line)} of every process that can be read."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        table[int(entry)] = (ppid, command)
    return table


def process_tree(root, marker):
    """The root, its descendants, and every process whose command line holds `marker`."""
    table = all_processes()
    tree = {root} if root in table else set()
    tree |= {pid for pid, (_, command) in table.items() if marker in command}
    grew = True
    while grew:
        grew = False
        for pid, (ppid, _) in table.items():
            if ppid in tree and pid not in tree:
                tree.add(pid)
                grew = True
    return tree


def pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_ms(pid):
    """Time the process has run on a CPU so far (all its threads), in ms; 0 when it is gone."""
    try:
        with open("/proc/%d/schedstat" % pid) as f:
            return int(f.read().split()[0]) / 1e6
    except (OSError, ValueError, IndexError):
        return 0.0


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


class LineReader:
    def __init__(self, stream):
        self.fd = stream.fileno()
        self.buffer = b""

    def lines(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if ready:
            chunk = os.read(self.fd, 4096)
            self.buffer += chunk
        *complete, self.buffer = self.buffer.split(b"\n")
        return [line.decode() for line in complete]


def stop_tree(process, pids):
    """Ends a subject: SIGTERM to the process, then SIGKILL to whatever of its tree is left."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(5)
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        left = [pid for pid in pids if os.path.exists("/proc/%d" % pid) and pss_kib(pid) > 0]
        if not left:
            return
        time.sleep(0.1)
    for pid in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    time.sleep(0.2)


class ScreenLost(Exception):
    pass


class Bench:
    def __init__(self, options):
        self.options = options
        self.build = os.path.abspath(options.build)
        driver = load_driver(self.build)
        self.app_id = driver.APP_ID
        screen = driver.SCREEN
        self.probe_region = (screen[0] // 2 - PROBE_SIZE[0] // 2, screen[1] // 2 - PROBE_SIZE[1] // 2, *PROBE_SIZE)
        self.root = tempfile.mkdtemp(prefix="mirel-startup-bench-")
        self.driver = driver
        self.display = driver.Display.shared()
        self.base_env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "DISPLAY": self.display.name,
            "LANG": "C.UTF-8",
            "GDK_BACKEND": "x11",
            # As in the whole-program tests: no accessibility bus is started on the private bus.
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
        }
        self.bus = driver.PrivateBus(self.root, self.base_env)
        self.base_env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        self.server, self.url = serve_frontend()
        self.probe = os.path.join(self.build, "bench", "startup_probe")
        self.runs = 0

    def close(self):
        self.server.shutdown()
        self.bus.stop()
        self.display.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def command(self, kind, folder):
        if kind == "mirel":
            return [os.path.join(self.build, "src", "mirel")]
        if kind == "mirel-other":
            return [self.options.other_mirel]
        if kind == "webkit-like":
            return [os.path.join(self.build, "bench", "startup_webkit"), "--like-program"]
        if kind == "webkit":
            return [os.path.join(self.build, "bench", "startup_webkit"), *self.options.webkit_args, self.url]
        command = ["chromium", "--app=" + self.url, "--user-data-dir=" + os.path.join(folder, "chromium-profile"),
                   *CHROMIUM_FLAGS]
        if os.geteuid() == 0:
            command.append("--no-sandbox")
        return command

    def run(self, kind):
        try:
            return self.run_once(kind)
        except ScreenLost:
            # The X server went away under the run (on a shared machine, another job may end it):
            # start another one and run this subject again.
            print("the X server ended; starting another one", file=sys.stderr, flush=True)
            self.display = self.driver.Display()
            self.base_env["DISPLAY"] = self.display.name
            return self.run_once(kind)

    def run_once(self, kind):
        self.runs += 1
        folder = os.path.join(self.root, "run-%d-%s" % (self.runs, kind))
        env = dict(self.base_env)
        for name, variable in (("home", "HOME"), ("config", "XDG_CONFIG_HOME"), ("data", "XDG_DATA_HOME"),
                               ("cache", "XDG_CACHE_HOME"), ("runtime", "XDG_RUNTIME_DIR")):
            os.makedirs(os.path.join(folder, name), mode=0o700)
            env[variable] = os.path.join(folder, name)
        log = os.path.join(folder, "config", self.app_id, "startup.log")

        probe = subprocess.Popen([self.probe, *map(str, self.probe_region), str(RUN_TIMEOUT)], env=env,
                                 stdout=subprocess.PIPE)
        reader = LineReader(probe.stdout)
        if reader.lines(10) != ["ready"]:
            probe.wait()
            raise ScreenLost()
        with open(os.path.join(folder, "output.txt"), "wb") as output:
            start = time.monotonic()
            process = subprocess.Popen(self.command(kind, folder), env=env, stdout=output, stderr=subprocess.STDOUT,
                                       start_new_session=True)
        result = {"kind": kind, "start_monotonic": start}
        visible = gone = ready = None
        tree = set()
        try:
            while time.monotonic() - start < RUN_TIMEOUT:
                for line in reader.lines(0.005):
                    event, _, at = line.partition(" ")
                    if event == "visible":
                        visible = float(at)
                        # CPU time spent until the first frame, which the machine's load does not
                        # change as much as the wall-clock time.
                        cpu_tree = process_tree(process.pid, folder)
                        cpu_parts = sorted(((process_name(pid), cpu_ms(pid)) for pid in cpu_tree), key=lambda p: -p[1])
                        result["cpu_ms"] = sum(ms for _, ms in cpu_parts)
                        result["cpu_parts"] = cpu_parts
                    elif event == "gone":
                        gone = float(at)
                if kind.startswith("mirel") and ready is None:
                    try:
                        with open(log) as f:
                            if "splash_ready: invoked\n" in f.read():
                                ready = time.monotonic()
                    except OSError:
                        pass
                if visible and "pss_mib" not in result and time.monotonic() >= visible + PSS_DELAY:
                    tree = process_tree(process.pid, folder)
                    parts = sorted(((process_name(pid), pss_kib(pid)) for pid in tree), key=lambda p: -p[1])
                    result["pss_mib"] = sum(kib for _, kib in parts) / 1024.0
                    result["pss_parts"] = parts
                if gone and "pss_mib" in result and (not kind.startswith("mirel") or ready):
                    break
                if process.poll() is not None:
                    raise RuntimeError("%s ended early with status %s; see %s" % (kind, process.returncode, folder))
            else:
                raise RuntimeError("%s: no %s within %.0f s" % (kind, "first frame" if not visible else "end",
                                                                 RUN_TIMEOUT))
        finally:
            tree |= process_tree(process.pid, folder)
            stop_tree(process, tree)
            if probe.poll() is None:
                probe.kill()
            probe.wait()
        result["first_frame_ms"] = (visible - start) * 1000.0
        result["gone_ms"] = (gone - start) * 1000.0
        if ready:
            result["splash_ready_ms"] = (ready - start) * 1000.0
        time.sleep(0.5)
        return result


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.environ.get("MIREL_BUILD_DIR", os.path.join(SOURCE, "build")))
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--only", default="mirel,webkit-like,webkit,chromium")
    parser.add_argument("--webkit-arg", dest="webkit_args", action="append", default=[],
                        help="an option for startup_webkit, such as --no-gpu-compositing")
    parser.add_argument("--other-mirel", metavar="EXECUTABLE",
                        help="another build of the program (say, before a change), run as the kind mirel-other")
    parser.add_argument("--json")
    options = parser.parse_args()
    kinds = list(dict.fromkeys(options.only.split(",")))
    if options.other_mirel and "mirel-other" not in kinds:
        kinds.append("mirel-other")
    if "mirel-other" in kinds and not options.other_mirel:
        sys.exit("startup_bench: mirel-other needs --other-mirel EXECUTABLE")
    if "chromium" in kinds and not shutil.which("chromium"):
        sys.exit("startup_bench: chromium is not installed (apt-get install chromium)")

    load_start = os.getloadavg()
    bench = Bench(options)
    rounds = []
    try:
        for index in range(options.rounds + 1):
            order = kinds[index % len(kinds):] + kinds[:index % len(kinds)]
            row = {kind: bench.run(kind) for kind in order}
            if index == 0:
                continue
            rounds.append(row)
            print("round %d: " % index + "; ".join(
                "%s first frame %.0f ms (CPU %.0f ms), gone %.0f ms%s, PSS %.1f MiB" % (
                    kind, row[kind]["first_frame_ms"], row[kind].get("cpu_ms", 0), row[kind]["gone_ms"],
                    (", splash_ready %.0f ms" % row[kind]["splash_ready_ms"]) if "splash_ready_ms" in row[kind] else "",
                    row[kind]["pss_mib"]) for kind in kinds), flush=True)
    finally:
        bench.close()

    summary = {}
    print()
    print("medians over %d rounds (ms from process start; PSS in MiB):" % len(rounds))
    for kind in kinds:
        summary[kind] = {key: median([row[kind].get(key) for row in rounds])
                         for key in ("first_frame_ms", "cpu_ms", "gone_ms", "splash_ready_ms", "pss_mib")}
        line = "  %-11s first frame %6.0f  CPU to first frame %6.0f  gone %6.0f  PSS %6.1f" % (
            kind, summary[kind]["first_frame_ms"], summary[kind]["cpu_ms"], summary[kind]["gone_ms"],
            summary[kind]["pss_mib"])
        if summary[kind]["splash_ready_ms"] is not None:
            line += "  splash_ready %6.0f" % summary[kind]["splash_ready_ms"]
        print(line)
    if "chromium" in kinds:
        print("ratios to Chromium within each round (median):")
        for kind in kinds:
            if kind == "chromium":
                continue
            frame = median([row[kind]["first_frame_ms"] / row["chromium"]["first_frame_ms"] for row in rounds])
            pss = median([row[kind]["pss_mib"] / row["chromium"]["pss_mib"] for row in rounds])
            summary[kind]["first_frame_ratio"] = frame
            summary[kind]["pss_ratio"] = pss
            verdict = ""
            if kind == "mirel":
                verdict = "  [budget first frame <= 0.8: %s; PSS <= 0.65: %s]" % (
                    "met" if frame <= 0.8 else "MISSED", "met" if pss <= 0.65 else "MISSED")
            print("  %-11s first frame %.2f  PSS %.2f%s" % (kind, frame, pss, verdict))
    if "mirel" in kinds and "webkit-like" in kinds:
        frame = median([row["mirel"]["first_frame_ms"] / row["webkit-like"]["first_frame_ms"] for row in rounds])
        pss = median([row["mirel"]["pss_mib"] / row["webkit-like"]["pss_mib"] for row in rounds])
        summary["mirel"]["first_frame_ratio_like"] = frame
        summary["mirel"]["pss_ratio_like"] = pss
        print("mirel / webkit-like within each round (median): first frame %.3f  PSS %.2f  [budget first frame "
              "<= 1.05: %s]" % (frame, pss, "met" if frame <= 1.05 else "MISSED"))
    if "mirel" in kinds and "mirel-other" in kinds:
        frame = median([row["mirel"]["first_frame_ms"] / row["mirel-other"]["first_frame_ms"] for row in rounds])
        cpu = median([row["mirel"]["cpu_ms"] / row["mirel-other"]["cpu_ms"] for row in rounds])
        summary["mirel"]["first_frame_ratio_other"] = frame
        print("mirel / mirel-other within each round (median): first frame %.3f  CPU to first frame %.3f" % (frame, cpu))
    summary["load_average"] = {"start": load_start, "end": os.getloadavg()}
    print("load average at start %s, at end %s" % (
        " ".join("%.2f" % v for v in load_start), " ".join("%.2f" % v for v in os.getloadavg())))
    if options.json:
        with open(options.json, "w") as f:
            json.dump({"rounds": rounds, "median": summary}, f, indent=2)


if __name__ == "__main__":
    main()
