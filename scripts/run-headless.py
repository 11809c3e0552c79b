"""Runs the desktop client's main job under Xvfb against the reference service and saves
screenshots of what it shows: the splash, the sign-in page, a registration, the mail view with the
session handed over, and the shell in the mail page: its title bar, the account picker (a second
account added, switched to and back) and the App Settings overlay, in both themes and in German
and Japanese."""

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

    def register(name, shot_prefix=None):
        app.eval("auth", """
            document.querySelector('[data-go="register"]').click();
            await new Promise(r => setTimeout(r, 400));
            const set = (id, v) => { const e = document.getElementById(id); e.value = v;
                                     e.dispatchEvent(new Event('input', {bubbles: true})); };
            set('reg-user', %r); set('reg-pass', 'correct horse battery'); set('reg-confirm', 'correct horse battery');
        """ % name)
        time.sleep(0.8)
        if shot_prefix:
            app.screenshot(os.path.join(shots, shot_prefix + "-register.png"))
        app.eval("auth", "document.getElementById('reg-btn').click();")
        time.sleep(1.5)
        if shot_prefix:
            app.screenshot(os.path.join(shots, shot_prefix + "-registering.png"))
        app.wait_for_view("mail", timeout=180)
        print("registered and signed in as", name)

    def mail(script):
        return app.eval("mail", script)

    def wait_for_shell(user):
        # The shell has found the avatar (the picker's anchor) and placed its settings entry.
        driver.wait_until(lambda: mail("""
            const anchor = document.getElementById('account-btn');
            return JSON.parse(localStorage.getItem('mirel_user') || '{}').username === %r
                && !!document.getElementById('md-settings-entry') && anchor.style.cursor === 'pointer';""" % user),
            30, message="the mail page's shell for " + user)

    def shoot(name, settle=0.6):
        time.sleep(settle)
        app.screenshot(os.path.join(shots, name + ".png"))

    def open_picker():
        mail("document.getElementById('account-btn').click(); return null")
        driver.wait_until(lambda: mail("return document.querySelectorAll('#md-ap-list .md-ap-row').length") > 0,
                          message="the picker's accounts")

    def close_all():
        mail("document.getElementById('md-close-set').click(); document.getElementById('reader').click(); return null")

    def open_overlay():
        close_all()
        mail("document.getElementById('md-settings-entry').click(); return null")

    first, second = "demo" + time.strftime("%H%M%S"), "demo" + time.strftime("%H%M%S") + "b"
    register(first, "3")
    wait_for_shell(first)
    shoot("5-mail", settle=1.5)

    # A second account from the picker's "Add another account", then a switch to the first and back.
    open_picker()
    shoot("6-picker-one-account")
    mail("document.getElementById('md-ap-add').click(); return null")
    app.wait_for_view("auth", timeout=30)
    register(second)
    wait_for_shell(second)
    for user in (first, second):
        open_picker()
        mail("""const row = [...document.querySelectorAll('#md-ap-list .md-ap-row')]
                  .find((r) => r.querySelector('.md-ap-name').textContent.startsWith(%r + '@'));
                row.click(); return null;""" % user)
        wait_for_shell(user)
        print("switched to", user)

    # The shell's parts in both themes, then in German and Japanese (the page's language choice).
    for theme in ("dark", "light"):
        if theme == "light":
            mail("document.getElementById('theme-toggle').click(); return null")
        close_all()
        shoot(f"7-{theme}-title-bar")
        open_picker()
        mail("if (document.getElementById('md-ap').classList.contains('md-blur'))"
             " document.getElementById('md-ap-eye').click(); return null")
        shoot(f"7-{theme}-picker")
        open_overlay()
        shoot(f"7-{theme}-overlay")
    for lang in ("de", "ja"):
        close_all()
        mail("const select = document.getElementById('lang-select'); select.value = %r;"
             " select.dispatchEvent(new Event('change')); return null" % lang)
        open_picker()
        shoot(f"8-{lang}-picker")
        open_overlay()
        shoot(f"8-{lang}-overlay")
    print("log:", *session.log_lines(), sep="\n  ")
print("screenshots saved in", shots)
