"""The mail page's shell script in the program's engine, and native notifications in a burst.

Run: MIREL_BUILD_DIR=build python3 bench/mail_shell_bench.py [--rounds 15] [--only load,search,notify,switch]
(a test-hooks build; it starts the reference service on the build's service origin, so it must not
run beside the whole-program tests).

- load: the script's own work on a page load, from its start to the title bar, picker and overlay
  built (both searches' first attempts included, both successful), on the reference mail page. Each
  round reloads the page, takes the shell's parts out again and times the script's start 10 times
  in that document with performance.now() (the page's clock moves in 1 ms steps, so the batch is
  timed whole). Budget: 8 ms at the median.
- search: one attempt of both searches (the picker's anchor and the "Support" entry) on the
  reference page grown to 10,000 elements, timed like the above, with the layout clean and right
  after a change of the page (the boxes ask for the layout first), beside that layout alone.
  Budget: 5 ms.
- notify: 100 `notify` calls started at once from the page: all must reach the session's
  recording notification server in order, while the UI thread's longest gap (test-hooks ops
  stall_start/stall_stop, a 1 ms timer) stays under 16 ms; the same window while idle beside it.
- switch: a second account, then a click on the other account's row in the picker, to the new
  mail view's first contentful paint; compare with switch_account_bench.py (the command called
  directly) on a build whose mail view gets the hand-off alone. Budget: the shell adds at most 10%.
"""

import argparse
import json
import os
import statistics
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import driver  # noqa: E402
from fixtures import account_session  # noqa: E402

READY = """
const anchor = document.getElementById('account-btn');
return !!(document.getElementById('md-settings-entry') && anchor && anchor.style.cursor === 'pointer');
"""
# Takes out what the shell built, so that its start builds everything again in this document.
TAKE_OUT = """
function takeOut() {
  for (const id of ['md-tb', 'md-ap', 'md-ov', 'md-style', 'md-settings-entry']) {
    const element = document.getElementById(id);
    if (element) element.remove();
  }
}
"""


def script_with(ending):
    """The shell script as the program builds it, with its final start() replaced by `ending`,
    which runs inside the script's scope."""
    generated = os.path.join(driver.BUILD_DIR, "inject", "MailShellScriptBody.cpp")
    with open(generated, encoding="utf-8") as f:
        text = f.read()
    body = text[text.index('R"mdjs(') + len('R"mdjs('):text.rindex(')mdjs"')]
    marker = "\nstart();\n"
    assert body.rstrip().endswith(marker.strip()), "the script no longer ends with its start"
    body = body[:body.rindex(marker)] + "\n" + ending + "\n"
    host = urllib.parse.urlsplit(driver.SERVICE_ORIGIN).hostname
    return "(function (MD_PLATFORM, MD_MAIL_DOMAIN) {\n'use strict';\n%s})(%s, %s);\n" % (
        body, json.dumps("linux"), json.dumps(host))


def reload(app):
    app.eval("mail", "window.__benchOld = true; setTimeout(() => location.reload(), 0); return null")
    driver.wait_until(lambda: app.eval("mail", "return window.__benchOld !== true && document.readyState === 'complete'",
                                       timeout=5), 30, message="the reloaded page")
    driver.wait_until(lambda: app.eval("mail", READY, timeout=5), 20, message="the shell")


def bench_load(app, rounds):
    timing = script_with(TAKE_OUT + """
const times = [];
const t0 = performance.now();
for (let i = 0; i < 10; i++) { takeOut(); start(); }
window.__benchResult = (performance.now() - t0) / 10;
""")
    samples = []
    for _ in range(rounds):
        reload(app)
        app.eval("mail", timing + "return null")
        samples.append(app.eval("mail", "return window.__benchResult"))
    return samples


GROW = """
// A list of 2,000 messages of five elements each, with a sender picture high up in every row.
const list = document.getElementById('message-list');
const picture = document.querySelector('.brand img').src;
const rows = [];
for (let i = 0; i < 2000; i++) {
  const row = document.createElement('li'); row.className = 'msg';
  const image = document.createElement('img'); image.src = picture; image.width = 30; image.height = 30;
  const text = document.createElement('div'); text.className = 'msg-text';
  const from = document.createElement('span'); from.className = 'msg-from'; from.textContent = 'Sender ' + i;
  const subject = document.createElement('span'); subject.className = 'msg-subject'; subject.textContent = 'Subject ' + i;
  text.append(from, subject); row.append(image, text); rows.push(row);
}
list.append(...rows);
return document.getElementsByTagName('*').length;
"""


def bench_search(app, rounds):
    count = app.eval("mail", GROW)
    timing = script_with("""
// kind: "clean", "dirty" (a change first), or "layout" (the same change and the layout it asks
// for, without the searches: the engine's own share of "dirty").
window.__benchSearch = function (kind) {
  const t0 = performance.now();
  for (let i = 0; i < 20; i++) {
    if (kind !== 'clean') document.getElementById('unread-count').textContent = String(i);
    if (kind === 'layout') {
      document.body.getBoundingClientRect();
      continue;
    }
    const anchor = findAccountFooter();
    const leaf = findLeaf('support');
    const row = leaf && ascendToRow(leaf);
    if (!anchor || !row) throw new Error('a search found nothing');
  }
  return (performance.now() - t0) / 20;
};
""")
    app.eval("mail", timing + "return null")
    samples = {"clean_layout": [], "after_a_change": [], "layout_alone_after_the_change": []}
    for _ in range(rounds):
        for name, kind in (("clean_layout", "clean"), ("after_a_change", "dirty"), ("layout_alone_after_the_change", "layout")):
            samples[name].append(app.eval("mail", "return window.__benchSearch(%s)" % json.dumps(kind)))
    return count, samples


def bench_notify(session, app, calls):
    server = session.notifications
    app.call("stall_start")
    time.sleep(2)
    idle = app.call("stall_stop")
    app.call("stall_start")
    started = time.monotonic()
    app.eval("mail", "for (let i = 0; i < %d; i++) window.__SHELL__.core.invoke('notify', {title: 'n' + i, body: 'b' + i});"
                     " return null" % calls)
    server.wait_for(calls, timeout=60)
    elapsed = time.monotonic() - started
    stall = app.call("stall_stop")
    received = [(note.summary, note.body) for note in server.received()]
    in_order = received == [("n%d" % i, "b%d" % i) for i in range(calls)]
    return {"calls": calls, "received": len(received), "in_order": in_order, "seconds": round(elapsed, 3),
            "longest_ui_gap_ms": stall["longest_gap_us"] / 1000.0, "idle_longest_gap_ms": idle["longest_gap_us"] / 1000.0}


def bench_switch(app, rounds):
    """Clicks the other account's row in the picker; stops at the new view's first contentful
    paint (the page's own paint timing, on the same wall clock as the click)."""
    app.invoke_and_leave("mail", "add_account")
    app.wait_for_view("auth", timeout=30)
    app.invoke_and_leave("auth", "auth_success", account_session("bob"))
    app.wait_for_view("mail", timeout=30)
    samples, current = [], "bob"
    for _ in range(rounds):
        target = "alice" if current == "bob" else "bob"
        driver.wait_until(lambda: app.eval("mail", READY, timeout=5), 30, message="the shell")
        app.eval("mail", "document.getElementById('account-btn').click(); return null")
        row = ("[...document.querySelectorAll('#md-ap-list .md-ap-row')].find((r) =>"
               " r.querySelector('.md-ap-name').textContent.startsWith(%s))" % json.dumps(target + "@"))
        driver.wait_until(lambda: app.eval("mail", "return !!(%s)" % row), 10, message="the picker's rows")
        started = app.eval("mail", "const t = Date.now(); (%s).click(); return t;" % row)

        def painted():
            user = app.eval("mail", "return localStorage.getItem('mirel_user')", timeout=5)
            if not user or json.loads(user)["username"] != target:
                return None
            return app.eval("mail", "const p = performance.getEntriesByType('paint')"
                                    ".find(e => e.name === 'first-contentful-paint');"
                                    "return p ? performance.timeOrigin + p.startTime : null;", timeout=5)
        samples.append(driver.wait_until(painted, 30, message="the new mail view's first paint") - started)
        current = target
        time.sleep(0.3)
    return samples


def summary(samples):
    return {"median": round(statistics.median(samples), 3), "min": round(min(samples), 3), "max": round(max(samples), 3)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--calls", type=int, default=100)
    parser.add_argument("--only", default="load,search,notify,switch")
    options = parser.parse_args()
    parts = options.only.split(",")
    report = {}
    with driver.Session(notifications="record" if "notify" in parts else None) as session:
        session.start_service()
        app = session.start_app()
        app.sign_in(account_session("alice"))
        driver.wait_until(lambda: app.eval("mail", READY, timeout=5), 20, message="the shell")
        if "notify" in parts:
            report["notify"] = bench_notify(session, app, options.calls)
        if "load" in parts:
            report["load_ms"] = summary(bench_load(app, options.rounds))
        if "search" in parts:
            reload(app)
            count, samples = bench_search(app, options.rounds)
            report["search_ms"] = dict({"elements": count}, **{name: summary(values) for name, values in samples.items()})
        if "switch" in parts:
            report["switch_from_picker_ms"] = summary(bench_switch(app, options.rounds))
    print(json.dumps(report, indent=2))


if __name__ == "__main__":
    main()
