"""switch_account to the new mail view's first painted frame, against the reference service.

Run: MIREL_BUILD_DIR=build MIREL_SOURCE_DIR=. python3 bench/switch_account_bench.py [rounds]

Two accounts are signed in; each round switches to the other one. The clock starts in the old
mail view right before it calls switch_account and stops at the new view's first contentful
paint (the page's own paint timing, on the same wall clock). Prints the median and spread.
"""

import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from driver import Session, wait_until  # noqa: E402
from fixtures import account_session  # noqa: E402


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    with Session() as session:
        session.start_service()
        app = session.start_app()
        app.wait_for_view("auth", timeout=30)
        app.invoke_and_leave("auth", "auth_success", account_session("alice"))
        app.wait_for_view("mail", timeout=30)
        app.invoke_and_leave("mail", "add_account")
        app.wait_for_view("auth", timeout=30)
        app.invoke_and_leave("auth", "auth_success", account_session("bob"))
        app.wait_for_view("mail", timeout=30)

        samples = []
        current = "bob"
        for _ in range(rounds):
            target = "alice" if current == "bob" else "bob"
            started = app.eval("mail", "const t = Date.now(); window.__SHELL__.core.invoke('switch_account', "
                               "{username: %s}).catch(() => {}); return t;" % json.dumps(target))

            def painted():
                user = app.eval("mail", "return localStorage.getItem('mirel_user')")
                if not user or json.loads(user)["username"] != target:
                    return None
                return app.eval("mail", "const p = performance.getEntriesByType('paint')"
                                ".find(e => e.name === 'first-contentful-paint');"
                                "return p ? performance.timeOrigin + p.startTime : null;")
            first_paint = wait_until(painted, 30, message="the new mail view's first paint")
            samples.append(first_paint - started)
            current = target
            time.sleep(0.3)
        print(f"switch_account to first contentful paint over {rounds} rounds: "
              f"median {statistics.median(samples):.1f} ms, min {min(samples):.1f} ms, max {max(samples):.1f} ms")


if __name__ == "__main__":
    main()
