"""Runs the desktop client's main job under Xvfb against the reference service and saves
screenshots of what it shows: the splash, the sign-in page, a registration, and the mail view
with the session handed over."""

import os
import sys
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
os.environ["MIREL_BUILD_DIR"] = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build"))
os.environ.setdefault("MIREL_SOURCE_DIR", root)
sys.path.insert(0, os.path.join(root, "tests", "e2e"))

import driver  # noqa: E402  (reads the build folder from the environment)

shots = os.path.join(root, "screenshots", time.strftime("run-%Y%m%d-%H%M%S"))
os.makedirs(shots, exist_ok=True)

with driver.Session() as session:
    session.start_service()
    app = session.start_app()
    time.sleep(1.2)
    app.screenshot(os.path.join(shots, "1-splash.png"))
    app.wait_for_view("auth", timeout=30)
    time.sleep(0.8)
    app.screenshot(os.path.join(shots, "2-sign-in.png"))
    name = "demo" + time.strftime("%H%M%S")
    app.eval("auth", """
        document.querySelector('[data-go="register"]').click();
        await new Promise(r => setTimeout(r, 400));
        const set = (id, v) => { const e = document.getElementById(id); e.value = v;
                                 e.dispatchEvent(new Event('input', {bubbles: true})); };
        set('reg-user', %r); set('reg-pass', 'correct horse battery'); set('reg-confirm', 'correct horse battery');
    """ % name)
    time.sleep(0.8)
    app.screenshot(os.path.join(shots, "3-register.png"))
    app.eval("auth", "document.getElementById('reg-btn').click();")
    time.sleep(1.5)
    app.screenshot(os.path.join(shots, "4-registering.png"))
    app.wait_for_view("mail", timeout=180)
    time.sleep(2)
    app.screenshot(os.path.join(shots, "5-mail.png"))
    print("registered and signed in as", name)
    print("log:", *session.log_lines(), sep="\n  ")
print("screenshots saved in", shots)
