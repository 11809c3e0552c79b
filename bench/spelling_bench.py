"""What spell checking costs while the user types: 2,000 characters typed through the display's
keyboard (XTEST, as a user's keys) into a compose field of the mail view, once with the field
checked (spellcheck="true") and once not (spellcheck="false"), alternately in the same run of the
program. Measured: the CPU time (user and system) of the program's whole process tree (the UI
process, its web and network processes and their sandboxes) from the first key until the field
holds the whole text and the checker has had a quiet second after it.

Run: MIREL_BUILD_DIR=build /usr/bin/python3 bench/spelling_bench.py [--rounds 3] [--pace-ms 10]
(a test-hooks build; it starts the reference service on the build's service origin, so it must not
run beside the whole-program tests). Budget: checked costs at most 10 % more than unchecked.
"""

import argparse
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import driver  # noqa: E402
import windowing  # noqa: E402
from fixtures import account_session  # noqa: E402

# Ordinary words of a mail with a misspelt one now and then, cut to exactly 2,000 characters.
WORDS = ("thanks for the notes from yesterday i have read them twice and the plan looks good to me "
         "but we should talk about the budget before frday because the numbers for the second quarter "
         "are not final yet and i would like to see the recieved invoices first let me know when you "
         "have time next week so we can go through everything together ").split()
TEXT = " ".join(WORDS * 20)[:2000]

ADD_FIELD = """
document.getElementById('bench-field')?.remove();
const field = document.createElement('textarea');
field.id = 'bench-field';
field.spellcheck = %s;
field.style.cssText = 'position:fixed;left:40px;top:140px;width:700px;height:400px;z-index:2147483647;font:16px sans-serif';
document.body.append(field);
return null;
"""

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def tree_cpu_seconds(root):
    """User and system CPU time of `root` and every process below it, as /proc has them now, in
    all and by the processes' names."""
    parents, times, names = {}, {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        pid = int(entry)
        try:
            with open("/proc/%s/comm" % entry) as f:
                names[pid] = f.read().strip()
        except OSError:
            names[pid] = "?"
        parents[pid] = int(fields[1])
        times[pid] = (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
    by_name = {}
    for pid in times:
        ancestor = pid
        while ancestor and ancestor != root:
            ancestor = parents.get(ancestor, 0)
        if ancestor == root:
            by_name[names[pid]] = by_name.get(names[pid], 0.0) + times[pid]
    return sum(by_name.values()), by_name


def type_text(keyboard, text, pace):
    for letter in text:
        keyboard.press({" ": "space", "\n": "Return"}.get(letter, letter))
        time.sleep(pace)


def with_paragraphs(text, length):
    """The text with the space after every `length` characters or so made a line break, as a
    mail's paragraphs are."""
    if not length:
        return text
    out, since = [], 0
    for letter in text:
        since += 1
        if letter == " " and since >= length:
            out.append("\n")
            since = 0
        else:
            out.append(letter)
    return "".join(out)


def one_round(app, keyboard, pointer, checked, pace, text):
    app.eval("mail", ADD_FIELD % ("true" if checked else "false"))
    window = app.window()
    pointer.click(window["x"] + 300, window["y"] + 300)
    driver.wait_until(lambda: app.eval("mail", "return document.activeElement?.id") == "bench-field",
                      message="the focused field")
    pid = app.process.pid
    before, before_by_name = tree_cpu_seconds(pid)
    started = time.monotonic()
    type_text(keyboard, text, pace)
    driver.wait_until(lambda: app.eval("mail", "return document.getElementById('bench-field').value.length")
                      == len(text), 60, message="the whole text in the field")
    time.sleep(1.0)
    after, after_by_name = tree_cpu_seconds(pid)
    typed = app.eval("mail", "return document.getElementById('bench-field').value") == text
    return {"checked": checked, "cpu_s": round(after - before, 3),
            "by_process": {name: round(after_by_name[name] - before_by_name.get(name, 0.0), 2)
                           for name in after_by_name},
            "wall_s": round(time.monotonic() - started, 2), "text_intact": typed}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--pace-ms", type=float, default=10)
    parser.add_argument("--paragraph", type=int, default=0,
                        help="a line break after about this many characters (0: the text is one line)")
    options = parser.parse_args()
    text = with_paragraphs(TEXT, options.paragraph)
    rounds = []
    with driver.Session() as session:
        session.start_service()
        app = session.start_app(env={"LANGUAGE": "en_US"})
        app.sign_in(account_session("alice"))
        driver.wait_until(lambda: app.window()["visible"], message="the window")
        keyboard, pointer = windowing.Keyboard(session), windowing.Pointer(session)
        # A warm-up round of each, so that neither pays for loading the dictionary or the field's
        # first layout.
        for checked in (False, True):
            one_round(app, keyboard, pointer, checked, options.pace_ms / 1000, text)
        for _ in range(options.rounds):
            for checked in (False, True):
                rounds.append(one_round(app, keyboard, pointer, checked, options.pace_ms / 1000, text))
        keyboard.close()
        pointer.close()
    off = statistics.median(r["cpu_s"] for r in rounds if not r["checked"])
    on = statistics.median(r["cpu_s"] for r in rounds if r["checked"])
    report = {"characters": len(text), "paragraph": options.paragraph, "pace_ms": options.pace_ms, "rounds": rounds,
              "median_cpu_s": {"unchecked": off, "checked": on},
              "checked_over_unchecked": round(on / off, 3) if off else None,
              "load_average": os.getloadavg()}
    print(json.dumps(report, indent=2))


if __name__ == "__main__":
    main()
