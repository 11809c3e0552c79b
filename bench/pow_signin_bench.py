#!/usr/bin/env python3
"""Times the sign-in page's proof of work and login key derivations in the program's own engine,
beside native references measured in the same run:

- proof of work for alice, bob, carol, dave and erin: the page's solvePow (slices and yields
  included) against a portable C search (no CPU SHA instructions) and OpenSSL's SHA-256;
- the two PBKDF2 derivations of a login (deriveLoginHash, then pbkdf2Key) against OpenSSL's
  PKCS5_PBKDF2_HMAC with the same parameters.

Run after building mirel (with MIREL_TEST_HOOKS), pow_native and pbkdf2_native:
    MIREL_BUILD_DIR=build python3 bench/pow_signin_bench.py [repeats]
Prints wall-clock and CPU-time medians (ms) and the ratios of the page to each reference (budget:
at most 1.5 against the portable search and against OpenSSL's PBKDF2). CPU time counts every process
of the program, so it stays comparable while other work shares the machine.
"""

import json
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import driver  # noqa: E402

NAMES = ["alice", "bob", "carol", "dave", "erin"]
EXPECTED = {"alice": 25918, "bob": 198620, "carol": 117516, "dave": 163097, "erin": 3779}
PASSWORD = "correct horse battery staple"
BENCH_DIR = os.path.join(driver.BUILD_DIR, "bench")


def native(program, *args):
    out = subprocess.run([os.path.join(BENCH_DIR, program), *map(str, args)], check=True,
                         capture_output=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines()]


def tree_cpu_ms(root):
    """CPU time so far of a process and all its descendants (the engine's web processes run
    in its sandbox below it), from the scheduler's nanosecond counters of every thread."""
    total = 0
    for pid in driver.process_tree(root):
        try:
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                    total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e6


def timed_eval(app, script):
    """Runs a page script that answers [result, wall ms]; adds the program's CPU ms."""
    before = tree_cpu_ms(app.process.pid)
    result, wall = app.eval("auth", script, timeout=300)
    return result, wall, tree_cpu_ms(app.process.pid) - before


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    wall = {}
    cpu = {}
    with driver.Session(keyring=False) as session:
        app = session.start_app()
        app.wait_for_view("auth")
        pow_script = "const t = performance.now(); const nonce = await solvePow(%s); return [nonce, performance.now() - t];"
        pbkdf2_script = ("const t = performance.now(); const hash = await deriveLoginHash(%s, 'alice');"
                         " await pbkdf2Key(%s, WRAP_SALT_PREFIX + 'alice', ['decrypt']);"
                         " return [hash, performance.now() - t];" % (json.dumps(PASSWORD), json.dumps(PASSWORD)))
        for name in NAMES:  # warm-up: lets the engine compile the hot path
            app.eval("auth", pow_script % json.dumps(name), timeout=300)
        for _ in range(repeats):
            for name in NAMES:
                nonce, ms, cpu_ms = timed_eval(app, pow_script % json.dumps(name))
                assert nonce == EXPECTED[name], (name, nonce)
                wall.setdefault(("page", name), []).append(ms)
                cpu.setdefault(("page", name), []).append(cpu_ms)
            for row in native("pow_native", 1, *NAMES):
                assert row["nonce"] == EXPECTED[row["name"]], row
                wall.setdefault((row["impl"], row["name"]), []).extend(row["ms"])
                cpu.setdefault((row["impl"], row["name"]), []).extend(row["cpu"])
            page_hash, ms, cpu_ms = timed_eval(app, pbkdf2_script)
            wall.setdefault(("page", "pbkdf2"), []).append(ms)
            cpu.setdefault(("page", "pbkdf2"), []).append(cpu_ms)
            row = native("pbkdf2_native", 1, PASSWORD, "alice")[0]
            assert row["hash"] == page_hash, (row["hash"], page_hash)
            wall.setdefault(("openssl", "pbkdf2"), []).extend(row["ms"])
            cpu.setdefault(("openssl", "pbkdf2"), []).extend(row["cpu"])
        app.stop()

    impls = ("page", "portable", "openssl")
    for label, table in (("wall-clock", wall), ("CPU time", cpu)):
        median = {key: statistics.median(values) for key, values in table.items()}
        print(f"proof of work, {label}, median of {repeats} runs (ms)")
        print(f"{'name':8} {'nonce':>7} {'page':>9} {'portable':>9} {'openssl':>9} {'page/portable':>14} {'page/openssl':>13}")
        totals = dict.fromkeys(impls, 0.0)
        for name in NAMES:
            row = {impl: median[(impl, name)] for impl in impls}
            for impl in impls:
                totals[impl] += row[impl]
            print(f"{name:8} {EXPECTED[name]:7d} {row['page']:9.1f} {row['portable']:9.1f} {row['openssl']:9.1f}"
                  f" {row['page'] / row['portable']:14.2f} {row['page'] / row['openssl']:13.2f}")
        print(f"{'total':8} {'':7} {totals['page']:9.1f} {totals['portable']:9.1f} {totals['openssl']:9.1f}"
              f" {totals['page'] / totals['portable']:14.2f} {totals['page'] / totals['openssl']:13.2f}")
        page, ossl = median[("page", "pbkdf2")], median[("openssl", "pbkdf2")]
        print(f"login key derivations (2 x PBKDF2-HMAC-SHA-256, 310000 iterations), {label}:"
              f" page {page:.1f}  openssl {ossl:.1f}  page/openssl {page / ossl:.2f}\n")


if __name__ == "__main__":
    main()
