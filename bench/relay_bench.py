#!/usr/bin/env python3
"""Relay benchmark: the service API relay against direct libsoup requests, in one run.

    bench/relay_bench.py [--build DIR] [--rounds 5] [--calls 100] [--batch 10] [--burst 200] [--json FILE]

Starts the reference service and the program (a MIREL_TEST_HOOKS build) under the whole-program
test driver's private session (Xvfb, session bus and folders), waits for the sign-in view and then, per round,
alternating batches of `--batch` calls of each:

- relay: `api_get` of one endpoint, called in sequence from the sign-in page through the page
  bridge and the dispatcher, timed in the page with performance.now() (per batch: the page's clock
  moves in whole milliseconds);
- direct: the same endpoint fetched in sequence by bench/relay_direct (libsoup), once with a new
  session per request as the relay makes it, once with one shared session for reference;
- bridge: `get_settings` called like the relay, the page bridge's own round trip.

Then `--burst` relay calls are started at once from the page; all must be answered, and the
program's UI thread is watched meanwhile: the longest gap between ticks of a 1 ms timer on it
(test-hooks op "stall_start"/"stall_stop"), with the same window taken while idle for reference.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


def load_driver(build):
    """The whole-program test driver, pointed at `build`."""
    os.environ["MIREL_BUILD_DIR"] = build
    os.environ["MIREL_SOURCE_DIR"] = SOURCE
    sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
    import driver
    if driver.BUILD_CACHE.get("MIREL_TEST_HOOKS") not in ("ON", "TRUE", "1"):
        sys.exit("relay_bench: %s is not a MIREL_TEST_HOOKS build" % build)
    return driver


# Calls COMMAND with ARGS COUNT times in sequence; returns the time of each batch of BATCH calls.
SEQUENTIAL = """
const command = %s, args = %s, count = %d, batch = %d, times = [];
for (let i = 0; i < count; i += batch) {
  const start = performance.now();
  for (let j = 0; j < batch; ++j) {
    const result = await window.__SHELL__.core.invoke(command, args);
    if (command === 'api_get' && result.status !== 200) throw new Error('status ' + result.status);
  }
  times.push(performance.now() - start);
}
return times;
"""

# The smallest step of performance.now() in the page.
RESOLUTION = """
let smallest = Infinity, last = performance.now();
for (let i = 0; i < 200000; ++i) {
  const now = performance.now();
  if (now > last) { smallest = Math.min(smallest, now - last); last = now; }
}
return smallest;
"""

BURST = """
const path = %s, count = %d;
const start = performance.now();
const settled = await Promise.allSettled(Array.from({length: count},
  () => window.__SHELL__.core.invoke('api_get', {path})));
const ms = performance.now() - start;
const answered = settled.filter(s => s.status === 'fulfilled' && s.value.status === 200).length;
const errors = [...new Set(settled.filter(s => s.status !== 'fulfilled').map(s => String(s.reason)))];
return {ms, answered, errors};
"""


def median(values):
    return statistics.median(values) if values else float("nan")


def batch_means(times, batch):
    """Per-call times averaged over consecutive batches: the page's clock is too coarse to time one
    call, so both sides are measured the same way, in batches."""
    return [sum(times[i:i + batch]) / batch for i in range(0, len(times) - batch + 1, batch)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.environ.get("MIREL_BUILD_DIR", os.path.join(SOURCE, "build")))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--calls", type=int, default=100)
    parser.add_argument("--batch", type=int, default=10)
    parser.add_argument("--burst", type=int, default=200)
    parser.add_argument("--json")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    driver = load_driver(build)
    from fixtures import registration

    direct_binary = os.path.join(build, "bench", "relay_direct")
    cert = driver.DEVCERT
    session = driver.Session()
    report = {"rounds": []}
    try:
        session.start_service()
        app = session.start_app()
        app.wait_for_view("auth", timeout=60)
        name = "bench_user"
        reply = app.invoke("auth", "api_post", {"path": "/api/register", "body": registration(name)})
        if reply.get("ok", {}).get("status") != 200:
            sys.exit("relay_bench: registration through the relay failed: %r" % reply)
        path = "/api/get-public-key?user=" + name
        url = driver.SERVICE_ORIGIN + path

        def direct(mode, kind):
            out = subprocess.run([direct_binary, url, str(options.burst), mode, cert, kind], env=session.env,
                                 capture_output=True, text=True, timeout=600)
            if out.returncode != 0:
                sys.exit("relay_bench: relay_direct failed: " + out.stderr)
            return json.loads(out.stdout)

        class Direct:
            """relay_direct kept running, one sequence of requests per call."""

            def __init__(self, mode):
                self.process = subprocess.Popen([direct_binary, url, "-", mode, cert], env=session.env, text=True,
                                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)

            def run(self, count):
                self.process.stdin.write("%d\n" % count)
                self.process.stdin.flush()
                line = self.process.stdout.readline()
                if not line:
                    sys.exit("relay_bench: relay_direct failed")
                result = json.loads(line)
                if result["status"] != 200:
                    sys.exit("relay_bench: relay_direct got status %d" % result["status"])
                return result

            def close(self):
                self.process.stdin.close()
                self.process.wait(10)

        def in_page(command, args, count):
            batches = app.eval("auth", SEQUENTIAL % (json.dumps(command), json.dumps(args), count, options.batch),
                               timeout=600)
            return [ms / options.batch for ms in batches]

        report["page_clock_resolution_ms"] = app.eval("auth", RESOLUTION)
        fresh_client, shared_client = Direct("new-session"), Direct("shared-session")
        # Warm both paths: the first requests load libraries and the engine's code paths.
        in_page("api_get", {"path": path}, options.batch * 2)
        fresh_client.run(options.batch * 2)
        shared_client.run(options.batch)
        # Batches of the relay and of the direct client alternate, so that both see the same load
        # on the machine; the overhead is the median of the differences of neighbouring batches.
        for index in range(options.rounds):
            relay, fresh, shared, bridge, tls, differences = [], [], [], [], [], []
            for _ in range(max(1, options.calls // options.batch)):
                relay += in_page("api_get", {"path": path}, options.batch)
                result = fresh_client.run(options.batch)
                fresh += batch_means([us / 1000.0 for us in result["us"]], options.batch)
                tls += [us / 1000.0 for us in result["tls_setup_us"]]
                differences.append(relay[-1] - fresh[-1])
                bridge += in_page("get_settings", {}, options.batch)
                shared += batch_means([us / 1000.0 for us in shared_client.run(options.batch)["us"]], options.batch)
            row = {"relay_ms": median(relay), "direct_new_session_ms": median(fresh), "overhead_ms": median(differences),
                   "direct_shared_session_ms": median(shared), "tls_setup_ms": median(tls),
                   "bridge_round_trip_ms": median(bridge)}
            report["rounds"].append(row)
            print("round %d: relay %.3f ms, direct (new session) %.3f ms, overhead %.3f ms; direct (shared "
                  "session) %.3f ms; TLS connection setup %.3f ms; bridge round trip (get_settings) %.3f ms"
                  % (index + 1, row["relay_ms"], row["direct_new_session_ms"], row["overhead_ms"],
                     row["direct_shared_session_ms"], row["tls_setup_ms"], row["bridge_round_trip_ms"]), flush=True)
        fresh_client.close()
        shared_client.close()

        app.call("stall_start")
        time.sleep(2.0)
        idle = app.call("stall_stop")
        app.call("stall_start")
        burst = app.eval("auth", BURST % (json.dumps(path), options.burst), timeout=600)
        stall = app.call("stall_stop")
        report["burst"] = dict(burst, calls=options.burst, longest_ui_gap_ms=stall["longest_gap_us"] / 1000.0,
                               idle_longest_ui_gap_ms=idle["longest_gap_us"] / 1000.0)
        for kind in ("burst", "burst-thread"):
            result = direct("new-session", kind)
            report["direct_" + kind.replace("-", "_")] = {
                "answered": result["answered"], "ms": result["total_us"] / 1000.0,
                "longest_gap_ms": result["longest_gap_us"] / 1000.0}
    finally:
        session.close()

    rounds = report["rounds"]
    summary = {key: median([row[key] for row in rounds]) for key in rounds[0]}
    report["median"] = summary
    burst = report["burst"]
    print()
    print("page clock resolution: %.3f ms; per-call times are means over batches of %d calls"
          % (report["page_clock_resolution_ms"], options.batch))
    print("median of %d rounds x %d calls: relay %.3f ms, direct new session %.3f ms, direct shared session %.3f ms"
          % (len(rounds), options.calls, summary["relay_ms"], summary["direct_new_session_ms"],
             summary["direct_shared_session_ms"]))
    print("  of which: TLS connection setup per new session %.3f ms (direct), bridge round trip %.3f ms"
          % (summary["tls_setup_ms"], summary["bridge_round_trip_ms"]))
    print("relay overhead (median over rounds of the median difference of neighbouring batches): %.3f ms  "
          "[budget < 1 ms: %s]"
          % (summary["overhead_ms"], "met" if summary["overhead_ms"] < 1.0 else "MISSED"))
    print("burst: %d of %d answered in %.0f ms%s  [all answered: %s]"
          % (burst["answered"], burst["calls"], burst["ms"],
             (", errors: %s" % burst["errors"]) if burst["errors"] else "",
             "met" if burst["answered"] == burst["calls"] else "MISSED"))
    print("longest UI-thread gap during the burst: %.1f ms (idle: %.1f ms)  [budget < 16 ms: %s]"
          % (burst["longest_ui_gap_ms"], burst["idle_longest_ui_gap_ms"],
             "met" if burst["longest_ui_gap_ms"] < 16.0 else "MISSED"))
    for kind, label in (("burst", "on the main thread's context"), ("burst_thread", "on a worker thread's context")):
        result = report["direct_" + kind]
        print("the same burst from relay_direct, new sessions %s: %d answered in %.0f ms, longest main-thread "
              "gap %.1f ms" % (label, result["answered"], result["ms"], result["longest_gap_ms"]))
    if options.json:
        with open(options.json, "w") as f:
            json.dump(report, f, indent=2)


if __name__ == "__main__":
    main()
