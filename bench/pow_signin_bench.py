#!/usr/bin/env python3
"""Times the sign-in page's proof of work and login key derivations in the program's own engine,
beside native references measured in the same run:

- proof of work for alice, bob, carol, dave and erin: the page's solvePow (slices and yields
  included) against a portable C search (no CPU SHA instructions) and OpenSSL's SHA-256;
- the two PBKDF2 derivations of a login (deriveLoginHash, then pbkdf2Key) against OpenSSL's
  PKCS5_PBKDF2_HMAC with the same parameters.

Run after building mirel (with MIREL_TEST_HOOKS), pow_native and pbkdf2_native:
    MIREL_BUILD_DIR=build python3 bench/pow_signin_bench.py [repeats]
Prints the medians (ms) and the ratios of the page to each reference; budget: 1.5 for both.
"""

import json
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

NAMES = ["alice", "bob", "carol", "dave", "erin"]
EXPECTED = {"alice": 25918, "bob": 198620, "carol": 117516, "dave": 163097, "erin": 3779}
PASSWORD = "correct horse battery staple"
BENCH_DIR = os.path.join(harness.BUILD_DIR, "bench")


class Bench(harness.MirelTestCase):
    keyring = False

    def runTest(self):
        pass


def native(program, *args):
    out = subprocess.run([os.path.join(BENCH_DIR, program), *map(str, args)], check=True,
                         capture_output=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines()]


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    case = Bench()
    case.setUp()
    try:
        app = case.start_app()
        app.wait_for_view("auth")
        pow_script = ("const out = {}; for (const n of %s) { const t = performance.now(); const nonce = await solvePow(n);"
                      " out[n] = [nonce, performance.now() - t]; } return out;" % json.dumps(NAMES))
        pbkdf2_script = ("const t = performance.now(); const hash = await deriveLoginHash(%s, 'alice');"
                         " await pbkdf2Key(%s, WRAP_SALT_PREFIX + 'alice', ['decrypt']);"
                         " return [hash, performance.now() - t];" % (json.dumps(PASSWORD), json.dumps(PASSWORD)))
        app.eval("auth", pow_script, timeout=300)  # warm-up: lets the engine compile the hot path
        times = {("page", n): [] for n in NAMES}
        pbkdf2 = {"page": [], "openssl": []}
        for _ in range(repeats):
            for name, (nonce, ms) in app.eval("auth", pow_script, timeout=300).items():
                assert nonce == EXPECTED[name], (name, nonce)
                times[("page", name)].append(ms)
            for row in native("pow_native", 1, *NAMES):
                assert row["nonce"] == EXPECTED[row["name"]], row
                times.setdefault((row["impl"], row["name"]), []).extend(row["ms"])
            page_hash, ms = app.eval("auth", pbkdf2_script, timeout=120)
            pbkdf2["page"].append(ms)
            row = native("pbkdf2_native", 1, PASSWORD, "alice")[0]
            assert row["hash"] == page_hash, (row["hash"], page_hash)
            pbkdf2["openssl"].extend(row["ms"])
        app.stop()
    finally:
        case.doCleanups()

    median = {key: statistics.median(values) for key, values in times.items()}
    print(f"proof of work, median of {repeats} runs (ms)")
    print(f"{'name':8} {'nonce':>7} {'page':>9} {'portable':>9} {'openssl':>9} {'page/portable':>14} {'page/openssl':>13}")
    totals = {"page": 0.0, "portable": 0.0, "openssl": 0.0}
    for name in NAMES:
        row = {impl: median[(impl, name)] for impl in totals}
        for impl in totals:
            totals[impl] += row[impl]
        print(f"{name:8} {EXPECTED[name]:7d} {row['page']:9.1f} {row['portable']:9.1f} {row['openssl']:9.1f}"
              f" {row['page'] / row['portable']:14.2f} {row['page'] / row['openssl']:13.2f}")
    print(f"{'total':8} {'':7} {totals['page']:9.1f} {totals['portable']:9.1f} {totals['openssl']:9.1f}"
          f" {totals['page'] / totals['portable']:14.2f} {totals['page'] / totals['openssl']:13.2f}")
    page, ossl = statistics.median(pbkdf2["page"]), statistics.median(pbkdf2["openssl"])
    print(f"\nlogin key derivations (2 x PBKDF2-HMAC-SHA-256, 310000 iterations), median of {repeats} runs (ms)")
    print(f"page {page:.1f}  openssl {ossl:.1f}  page/openssl {page / ossl:.2f}")


if __name__ == "__main__":
    main()
