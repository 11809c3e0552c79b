"""Closing the window (the close request that the window manager sends) and hiding it from a page
(`win_hide`), with each pair of the closing settings and each view the window can hold: one table
of cases, each run in a session of its own."""

import os
import unittest

import driver
from driver import SERVICE_ORIGIN, wait_until
from fixtures import SESSION, settings_text

INBOX = SERVICE_ORIGIN + "/inbox.html"

# What follows the close: the program ends (leaving forget.flag when clear_session_on_quit is
# set); the window hides and keeps its view; it hides and locks the session in the sign-in view;
# it hides and shows the plain sign-in view.
EXITS, KEEPS, LOCKS, SIGN_IN = "exits", "keeps the view", "locks", "plain sign-in"

CASES = [
    # what, settings, the view before, how, outcome
    ("closing without close_to_tray", dict(close_to_tray=False), "splash", "close", EXITS),
    ("closing without close_to_tray, forgetting on quit", dict(close_to_tray=False, clear_session_on_quit=True),
     "splash", "close", EXITS),
    ("win_hide without close_to_tray", dict(close_to_tray=False, lock_on_close=False), "auth", "win_hide", EXITS),
    ("win_hide without close_to_tray, with lock_on_close", dict(close_to_tray=False), "auth", "win_hide", EXITS),
    ("closing to the tray without lock_on_close", dict(lock_on_close=False), "auth", "close", KEEPS),
    ("win_hide to the tray without lock_on_close", dict(lock_on_close=False), "mail", "win_hide", KEEPS),
    ("closing to the tray with lock_on_close", {}, "mail", "close", LOCKS),
    ("win_hide to the tray with lock_on_close", {}, "mail", "win_hide", LOCKS),
    ("closing with lock_on_close and no saved account", {}, "signed-out auth", "close", KEEPS),
    ("win_hide with lock_on_close after the account was removed", {}, "unsaved mail", "win_hide", SIGN_IN),
]

# The sign-in card as the page shows it: its eyebrow, the address it holds and whether the
# address field is hidden; a locked card names the locked account.
SIGN_IN_CARD = ("const $ = (id) => document.getElementById(id);"
                " return [$('login-eyebrow').textContent, $('login-user').value,"
                " $('login-user-field').classList.contains('hidden')];")
PLAIN_CARD, LOCKED_CARD = ["Sign in", "", False], ["Locked", "alice", True]


class ClosingTests(unittest.TestCase):
    def test_closing_and_hiding_follow_the_closing_settings(self):
        for what, settings, view, how, outcome in CASES:
            with self.subTest(what), driver.Session(tray_watcher=True) as session:
                self.session = session
                session.write_data_file("settings.json", settings_text(**settings))
                session.start_service()
                app = self.start(view)
                label = "auth" if view.endswith("auth") else view.split()[-1]
                if outcome == EXITS:
                    self.close(app, label, how)
                    self.assertEqual(app.wait_exit(), 0)
                    self.assertEqual(os.path.exists(session.data_path("forget.flag")),
                                     settings.get("clear_session_on_quit", False))
                elif outcome == KEEPS:
                    self.check_kept(app, label, how, lock_on_close=settings.get("lock_on_close", True))
                elif outcome == LOCKS:
                    self.check_locked(app, how)
                else:
                    self.close(app, label, how)
                    app.wait_for_view("auth", timeout=30)
                    self.assertFalse(app.window()["visible"])
                    self.assertEqual(app.eval("auth", SIGN_IN_CARD), PLAIN_CARD)

    def start(self, view):
        app = self.session.start_app()
        if view == "splash":
            app.wait_for_view("splash", loaded=False)
        elif view == "auth":
            app.wait_for_view("auth", timeout=40)
        elif view == "signed-out auth":
            app.wait_for_view("auth", timeout=40)
            app.invoke_and_leave("auth", "sign_out")  # a fresh sign-in view
            app.wait_for_view("auth", timeout=30)
        else:
            app.sign_in(SESSION)
            if view == "unsaved mail":
                self.assertEqual(app.invoke("mail", "remove_account", {"username": "alice"}), {"ok": []})
        return app

    def close(self, app, label, how):
        if how == "close":
            try:
                app.window_action("close")
            except ConnectionError:
                pass  # the program may end before it answers
        else:
            app.invoke_later(label, "win_hide")

    def wait_hidden(self, app):
        wait_until(lambda: not app.window()["visible"], message="the window to hide")

    def check_kept(self, app, label, how, lock_on_close):
        session = self.session
        app.eval(label, "window.__untouched = true; return null")
        mounts = session.log_lines().count("mount_auth: start")
        if how == "close":
            app.window_action("close")
            self.wait_hidden(app)
            # A later call is answered after any view change that the close asked for.
            self.assertEqual(app.invoke(label, "capture_supported"), {"ok": False})
        else:
            self.assertEqual(app.invoke(label, "win_hide"), {"ok": None})
            self.assertFalse(app.window()["visible"])
            # A later call is answered after any view change that the first one asked for.
            self.assertEqual(app.invoke(label, "capture_supported"), {"ok": False})
        if not lock_on_close:
            self.assertEqual(session.log_lines().count("mount_auth: start"), mounts)
        expected = [{"label": "mail", "address": INBOX}] if label == "mail" else None
        self.assertEqual(app.views() if expected else app.view_labels(), expected or [label])
        self.assertTrue(app.eval(label, "return window.__untouched === true"))
        if label == "auth":
            self.assertEqual(app.eval("auth", SIGN_IN_CARD), PLAIN_CARD)
        self.assertIsNone(app.process.poll())
        # A second launch brings the window back with the same view.
        self.assertEqual(session.run_second_launch(), 0)
        wait_until(lambda: app.window()["visible"], message="the window to come back")
        self.assertEqual(app.view_labels(), [label])
        self.assertTrue(app.eval(label, "return window.__untouched === true"))

    def check_locked(self, app, how):
        self.close(app, "mail", how)
        self.wait_hidden(app)
        app.wait_for_view("auth", timeout=30)
        self.assertEqual(app.eval("auth", SIGN_IN_CARD), LOCKED_CARD)
        # A second close keeps the locked view as it is.
        app.eval("auth", "window.__marker = 1; return null")
        app.window_action("show")
        self.close(app, "auth", how)
        self.wait_hidden(app)
        self.assertEqual(app.invoke("auth", "capture_supported"), {"ok": False})
        self.assertEqual(app.eval("auth", "return window.__marker"), 1)
        # Unlocking brings back the mail view.
        app.invoke_later("auth", "auth_success", SESSION)
        app.wait_for_view("mail", timeout=30)


if __name__ == "__main__":
    unittest.main()
