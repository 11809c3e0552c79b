#!/usr/bin/env python3
"""Where the start-up's time goes: a timeline from exec to the first frame, from system calls.

    bench/startup_trace.py [--build DIR] [--runs 5] [--only mirel,webkit-like] [--json FILE]

Runs each subject of bench/startup_bench.py (the program, or startup_webkit --like-program) under
`strace -f --seccomp-bpf` for a handful of system calls, in the start-up benchmark's setting (one
Xvfb, one private session bus, fresh folders), alternating subjects, and turns the calls into
milestones measured from the subject's exec:

- linked: the main process's first call that is not the dynamic linker opening a library
  (and the number of libraries it opened until then, and until the first frame);
- x11 / bus: its connections to the X server and to the session bus;
- setup start: `startup.log` deleted (the start-up sequence begins; the program only), then every
  line of `startup.log` as it is written, named by its text;
- tls backend: the TLS library loaded into the main process (GIO's TLS backend);
- network process, sandbox, web process: the engine's helpers started (`execve`);
- web process fontconfig: the web process reads its font configuration;
- page served: the first HTML page with a fresh nonce handed out by the main process (its first
  `getrandom` after the web process started);
- first frame: bench/startup_probe's first frame with the splash's logo.

System call tracing slows every process down, and the slowdown counts in the milestones, so the
numbers are for their order and their gaps relative to each other, not for comparison with
bench/startup_bench.py. Medians over runs.
"""

import argparse
import json
import os
import re
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import startup_bench  # noqa: E402

SYSCALLS = "execve,connect,openat,unlink,getrandom"
LINE = re.compile(r"^(\d+)\s+(\d+\.\d+) (\w+)\((.*)$")
RESUMED = re.compile(r"^(\d+)\s+(\d+\.\d+) <\.\.\. (\w+) resumed>(.*)$")


class TracingBench(startup_bench.Bench):
    def command(self, kind, folder):
        self.trace_file = os.path.join(folder, "strace.txt")
        return ["strace", "-f", "-qq", "-ttt", "--seccomp-bpf", "-e", "trace=" + SYSCALLS, "-e", "signal=none",
                "-s", "256", "-o", self.trace_file, *super().command(kind, folder)]


def first_path(arguments):
    match = re.search(r'"((?:[^"\\]|\\.)*)"', arguments)
    return match.group(1) if match else ""


def parse(trace_file):
    calls = []
    with open(trace_file, errors="replace") as f:
        for raw in f:
            match = LINE.match(raw)
            if match:
                pid, at, name, rest = match.groups()
                calls.append((int(pid), float(at), name, rest))
    return calls


def milestones(calls, log_lines, first_frame_real):
    exec_pid, exec_at = None, None
    for pid, at, name, rest in calls:
        if name == "execve":
            exec_pid, exec_at = pid, at
            break
    marks = []

    def mark(label, at):
        if at is not None and at <= first_frame_real + 5:
            marks.append((label, (at - exec_at) * 1000.0))

    libraries_at_link = None
    libraries = 0
    web_pid = None
    web_at = None
    log_index = 0
    seen = set()
    for pid, at, name, rest in calls:
        path = first_path(rest)
        if pid == exec_pid and at <= first_frame_real:
            opens_library = name == "openat" and (".so" in path and "/lib" in path or path.endswith("ld.so.cache"))
            if opens_library and '= -1' not in rest:
                libraries += 1
            if libraries_at_link is None and name != "execve" and not opens_library and not path.startswith("/usr/lib"):
                libraries_at_link = libraries
                mark("linked (%d libraries)" % libraries, at)
        if pid == exec_pid:
            if name == "connect" and ".X11-unix" in rest and "x11" not in seen:
                seen.add("x11")
                mark("x11 connected", at)
            elif name == "connect" and "bus" in rest and "bus" not in seen:
                seen.add("bus")
                mark("session bus connected", at)
            elif name == "unlink" and path.endswith("startup.log"):
                mark("setup start (log deleted)", at)
            elif name == "openat" and path.endswith("startup.log") and "O_APPEND" in rest:
                text = log_lines[log_index] if log_index < len(log_lines) else "?"
                log_index += 1
                mark("log: " + text, at)
            elif name == "openat" and "libgnutls" in path and "tls" not in seen:
                seen.add("tls")
                mark("tls backend loaded", at)
            elif name == "getrandom" and web_at and "page" not in seen:
                seen.add("page")
                mark("page served", at)
        if name == "execve" and pid != exec_pid:
            for helper, label in (("WebKitNetworkProcess", "network process exec"),
                                  ("bwrap", "sandbox (bwrap) exec"),
                                  ("xdg-dbus-proxy", "dbus proxy exec"),
                                  ("WebKitWebProcess", "web process exec")):
                if helper in path and label not in seen:
                    seen.add(label)
                    mark(label, at)
                    if helper == "WebKitWebProcess":
                        web_pid, web_at = pid, at
        if web_pid and pid == web_pid and name == "openat" and "fonts.conf" in path and "fonts" not in seen:
            seen.add("fonts")
            mark("web process fontconfig", at)
    mark("first frame", first_frame_real)
    main_libraries = sum(1 for pid, at, name, rest in calls
                         if pid == exec_pid and name == "openat" and ".so" in first_path(rest)
                         and '= -1' not in rest and at <= first_frame_real)
    return marks, libraries_at_link, main_libraries


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.environ.get("MIREL_BUILD_DIR", os.path.join(startup_bench.SOURCE, "build")))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", default="mirel,webkit-like")
    parser.add_argument("--json")
    options = parser.parse_args()
    options.webkit_args = []
    kinds = options.only.split(",")
    offset = time.time() - time.monotonic()
    load_start = os.getloadavg()
    bench = TracingBench(options)
    results = {kind: [] for kind in kinds}
    try:
        for index in range(options.runs + 1):
            order = kinds[index % len(kinds):] + kinds[:index % len(kinds)]
            for kind in order:
                result = bench.run(kind)
                folder = os.path.dirname(bench.trace_file)
                log = os.path.join(folder, "config", bench.app_id, "startup.log")
                try:
                    with open(log) as f:
                        log_lines = f.read().splitlines()
                except OSError:
                    log_lines = []
                first_frame_real = result["start_monotonic"] + result["first_frame_ms"] / 1000.0 + offset
                marks, linked, libraries = milestones(parse(bench.trace_file), log_lines, first_frame_real)
                if index == 0:
                    continue
                results[kind].append({"marks": marks, "libraries": libraries, "libraries_linked": linked})
                print("%s run %d: %s" % (kind, index, "; ".join("%s %.0f" % m for m in marks)), flush=True)
    finally:
        bench.close()

    print()
    print("medians over %d runs (ms from exec, under strace):" % options.runs)
    for kind in kinds:
        print(kind)
        labels = []
        for run in results[kind]:
            for label, _ in run["marks"]:
                if label not in labels:
                    labels.append(label)
        rows = []
        for label in labels:
            values = [at for run in results[kind] for lab, at in run["marks"] if lab == label]
            rows.append((statistics.median(values), label, len(values)))
        for at, label, count in sorted(rows):
            print("  %7.0f  %s%s" % (at, label, "" if count == len(results[kind]) else " (%d runs)" % count))
        print("  libraries opened by the main process until the first frame: %s" % statistics.median(
            [run["libraries"] for run in results[kind]]))
    print("load average at start %s, at end %s" % (
        " ".join("%.2f" % v for v in load_start), " ".join("%.2f" % v for v in os.getloadavg())))
    if options.json:
        with open(options.json, "w") as f:
            json.dump(results, f, indent=2)


if __name__ == "__main__":
    main()
