"""Zoom and print in the mail view. Ctrl with +, =, - and 0 (main keyboard and keypad) and Ctrl
with the wheel step the mail view through the scale, even while the page has the focus; the
level is kept in zoom.json, holds for every new mail view (another account, after a lock, after a
restart), is erased by the wipe, and never reaches the local pages. Ctrl+P and the page's own
window.print() open the print dialog as a dialog of the main window, which Cancel closes having
printed nothing; printed to a PDF file (through the test control, in place of the dialog) the
page gives a PDF that holds the open message."""

import os
import shutil
import subprocess
import unittest

import driver
from driver import wait_until
from fixtures import MirelTestCase, account_session
from windowing import WindowManager

# The open message's subject, as the reader shows it.
READER_SUBJECT = "return document.querySelector('#reader h1')?.textContent ?? null"
LOCK_EYEBROW = "return document.getElementById('login-eyebrow')?.textContent ?? null"


class MailViewCase(MirelTestCase):
    # A tray that can bring the window back, so that closing the window locks.
    tray_watcher = True

    def start_signed_in(self, names):
        app = super().start_signed_in(names)
        wait_until(lambda: app.window()["visible"], message="the window")
        return app

    def focus_page(self, app):
        """Clicks the open message and waits until the page has the keyboard focus."""
        window = app.window()
        self.pointer.click(window["x"] + window["width"] - 200, window["y"] + window["height"] - 100)
        wait_until(lambda: app.eval("mail", "return document.hasFocus()"), message="the page's focus")

    def ctrl(self, *keys):
        for key in ("Control_L",) + keys:
            self.keyboard.key(key, True)
        for key in reversed(("Control_L",) + keys):
            self.keyboard.key(key, False)

    def zoom(self, app, view="mail"):
        return app.call("zoom", view=view)

    def stored(self):
        with open(self.data_path("zoom.json")) as f:
            return f.read()


class ZoomTests(MailViewCase):
    def setUp(self):
        super().setUp()
        self.pointer = self.open_pointer()
        self.keyboard = self.open_keyboard()

    def step(self, app, action, expected):
        action()
        wait_until(lambda: self.zoom(app) == expected, message=f"{expected} %")
        wait_until(lambda: self.stored() == '{"zoom_percent":%d}' % expected, message="the stored level")

    def test_each_key_and_the_wheel_step_through_the_scale(self):
        app = self.start_signed_in(["alice"])
        self.assertEqual(self.zoom(app), 100)
        self.assertFalse(os.path.exists(self.data_path("zoom.json")))
        self.focus_page(app)
        app.eval("mail", "window.keysSeen = []; addEventListener('keydown', (e) => keysSeen.push(e.key), true);"
                 " return null")
        scroll_at = lambda up: lambda: (self.keyboard.key("Control_L", True), self.pointer.scroll(up),
                                        self.keyboard.key("Control_L", False))
        steps = [
            ("Ctrl =", lambda: self.ctrl("equal"), 110),
            ("Ctrl +", lambda: self.ctrl("Shift_L", "equal"), 125),
            ("Ctrl keypad +", lambda: self.ctrl("KP_Add"), 150),
            ("Ctrl -", lambda: self.ctrl("minus"), 125),
            ("Ctrl keypad -", lambda: self.ctrl("KP_Subtract"), 110),
            ("Ctrl 0", lambda: self.ctrl("0"), 100),
            ("Ctrl -", lambda: self.ctrl("minus"), 90),
            ("Ctrl keypad 0", lambda: self.ctrl("KP_0"), 100),
            ("Ctrl wheel up", scroll_at(True), 110),
            ("Ctrl wheel down", scroll_at(False), 100),
            ("Ctrl wheel down", scroll_at(False), 90),
        ]
        for name, action, expected in steps:
            with self.subTest(name, expected=expected):
                self.step(app, action, expected)
        for expected in (80, 75, 67, 50, 50):
            self.step(app, lambda: self.ctrl("minus"), expected)
        for expected in (67, 75, 80, 90, 100, 110, 125, 150, 175, 200, 250, 300, 300):
            self.step(app, lambda: self.ctrl("equal"), expected)
        # The page never saw the zoom keys, only the modifiers and what came after them.
        self.keyboard.press("a")
        wait_until(lambda: "a" in app.eval("mail", "return keysSeen"), message="the typed letter")
        self.assertEqual(set(app.eval("mail", "return keysSeen")), {"Control", "Shift", "a"})

    def test_the_level_holds_across_a_switch_a_lock_and_a_restart_and_not_on_local_pages(self):
        app = self.start_signed_in(["bob", "alice"])
        self.focus_page(app)
        self.step(app, lambda: self.ctrl("KP_Add"), 110)
        self.step(app, lambda: self.ctrl("KP_Add"), 125)

        mounts = self.log_lines().count("mount_mail: start")
        app.invoke_and_leave("mail", "switch_account", {"username": "bob"})
        wait_until(lambda: self.log_lines().count("mount_mail: start") > mounts, message="bob's mail view")
        app.wait_for_view("mail", timeout=30)
        self.assertEqual(self.zoom(app), 125)

        app.window_action("close")
        wait_until(lambda: app.view_labels() == ["auth"] and app.eval("auth", LOCK_EYEBROW) == "Locked",
                   timeout=30, message="the lock page")
        self.assertEqual(self.zoom(app, "auth"), 100, "the lock page keeps 100 %")
        app.invoke_and_leave("auth", "auth_success", account_session("bob"))
        app.wait_for_view("mail", timeout=30)
        self.assertEqual(self.zoom(app), 125)

        app.stop()
        app = self.start_app()
        app.wait_for_view("mail", timeout=30)
        self.assertEqual(self.zoom(app), 125)

    def test_a_faulty_file_is_100_percent_and_the_wipe_erases_the_level(self):
        self.start_service()
        self.write_data_file("zoom.json", '{"zoom_percent":"150"}')
        app = self.start_app()
        app.wait_for_view("auth", timeout=30)
        self.assertEqual(self.zoom(app, "auth"), 100)
        # The zoom keys do nothing on the sign-in page and reach the page as any other key.
        window = app.window()
        self.pointer.click(window["x"] + window["width"] // 2, window["y"] + window["height"] - 20)
        wait_until(lambda: app.eval("auth", "return document.hasFocus()"), message="the sign-in page's focus")
        app.eval("auth", "window.keysSeen = []; addEventListener('keydown', (e) => keysSeen.push(e.key), true);"
                 " return null")
        self.ctrl("equal")
        self.keyboard.press("a")
        wait_until(lambda: "a" in app.eval("auth", "return keysSeen"), message="the typed letter")
        self.assertIn("=", app.eval("auth", "return keysSeen"))
        self.assertEqual(self.zoom(app, "auth"), 100)
        app.sign_in(account_session("alice"))
        app.wait_for_view("mail", timeout=30)
        self.assertEqual(self.zoom(app), 100)
        self.focus_page(app)
        self.step(app, lambda: self.ctrl("minus"), 90)

        app.invoke_and_leave("mail", "wipe_local_data")
        self.assertEqual(app.wait_exit(), 0)
        restarted = self.attach_restarted_app(app)
        restarted.wait_for_view("auth", timeout=30)
        self.assertFalse(os.path.exists(self.data_path("zoom.json")))
        restarted.sign_in(account_session("alice"))
        restarted.wait_for_view("mail", timeout=30)
        self.assertEqual(self.zoom(restarted), 100)


@unittest.skipUnless(shutil.which("pdftotext"), "pdftotext (poppler-utils) reads the printed PDF")
class PrintTests(MailViewCase):
    def setUp(self):
        super().setUp()
        # A window manager gives the print dialog the focus, as the desktop would.
        WindowManager.start(self.session)
        self.pointer = self.open_pointer()
        self.keyboard = self.open_keyboard()
        self.app = self.start_signed_in(["alice"])
        self.subject = wait_until(lambda: self.app.eval("mail", READER_SUBJECT), message="the open message")

    def printed_text(self, path, count):
        counts = wait_until(lambda: (lambda c: c if c["finished"] + c["failed"] >= count else None)(
            self.app.call("prints")), timeout=30, message="the print to end")
        self.assertEqual(counts, {"started": count, "finished": count, "failed": 0, "dialogs": 0, "cancelled": 0})
        return " ".join(subprocess.run(["pdftotext", path, "-"], check=True, capture_output=True,
                                       text=True).stdout.split())

    def test_ctrl_p_and_the_pages_print_give_a_pdf_of_the_open_message(self):
        first = os.path.join(self.root, "ctrl-p.pdf")
        self.app.call("print_to_file", path=first)
        self.focus_page(self.app)
        self.ctrl("p")
        self.assertIn(self.subject, self.printed_text(first, 1))

        second = os.path.join(self.root, "window-print.pdf")
        self.app.call("print_to_file", path=second)
        self.app.eval("mail", "setTimeout(() => window.print(), 0); return null")
        self.assertIn(self.subject, self.printed_text(second, 2))

    def test_ctrl_p_and_the_pages_print_open_a_dialog_of_the_main_window_that_cancels(self):
        def dialog_with_focus():
            dialogs = self.app.call("dialogs")
            return dialogs if len(dialogs) == 1 and dialogs[0]["active"] else None

        ways = [("Ctrl+P", lambda: (self.focus_page(self.app), self.ctrl("p"))),
                ("window.print()", lambda: self.app.eval("mail", "setTimeout(() => print(), 300); return null"))]
        for number, (name, start) in enumerate(ways, 1):
            with self.subTest(name):
                start()
                wait_until(dialog_with_focus, message="the print dialog with the focus")
                self.keyboard.press("Escape")
                wait_until(lambda: self.app.call("dialogs") == [], message="the dialog to close")
                self.assertEqual(self.app.call("prints"),
                                 {"started": 0, "finished": 0, "failed": 0, "dialogs": number, "cancelled": number})
                # The page goes on as before.
                self.assertEqual(self.app.eval("mail", READER_SUBJECT), self.subject)


if __name__ == "__main__":
    unittest.main()
