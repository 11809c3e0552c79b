"""The window commands, the theme and capture protection in the real program: maximise, minimise
and move under a window manager (openbox) and a move without one, the window's icon, the theme
saved on change only and given to the next sign-in view (hiding is in test_closing.py)."""

import json
import os
import unittest

from driver import SERVICE_ORIGIN, wait_until
from fixtures import MirelTestCase
from windowing import WindowManager

INBOX = SERVICE_ORIGIN + "/inbox.html"


class WindowControlTests(MirelTestCase):
    def test_maximise_minimise_and_move_under_a_window_manager(self):
        WindowManager.start(self.session)
        pointer = self.open_pointer()
        app = self.start_app()
        app.wait_for_view("auth", timeout=40)
        wait_until(lambda: app.window()["visible"], message="the window")

        app.invoke_later("auth", "win_toggle_maximize")
        wait_until(lambda: app.window()["maximized"], message="the restored window to maximise")
        app.invoke_later("auth", "win_toggle_maximize")
        wait_until(lambda: not app.window()["maximized"], message="the maximised window to restore")
        wait_until(lambda: app.window()["width"] == 1080, message="the restored size")

        # The page starts the move when the primary button goes down on its title bar, and the
        # window follows the held button.
        before = app.window()
        drag = app.eval("auth", "const r = document.getElementById('tb-drag').getBoundingClientRect();"
                                "return [r.left + 20, r.top + r.height / 2]")
        start = (before["x"] + drag[0], before["y"] + drag[1])
        pointer.move(*start)
        pointer.button(True)
        self.wait_for_log("win_start_drag: ok")
        for step in range(1, 6):
            pointer.move(start[0] + 20 * step, start[1] + 10 * step)
        pointer.button(False)
        wait_until(lambda: (app.window()["x"], app.window()["y"]) == (before["x"] + 100, before["y"] + 50),
                   message=lambda: f"the window to follow the pointer (from {before['x']}, {before['y']}: {app.window()})")
        self.assertEqual([line for line in self.log_lines() if line.startswith("win_start_drag")], ["win_start_drag: ok"])

        app.invoke_later("auth", "win_minimize")
        wait_until(lambda: app.window()["minimized"], message="the window to minimise")
        app.invoke_later("auth", "win_toggle_maximize")
        # The window comes back from the icon, maximised.
        wait_until(lambda: app.window()["maximized"] and not app.window()["minimized"] and app.window()["visible"],
                   message=lambda: f"the minimised window to come back maximised ({app.window()})")

    def test_the_window_gets_the_application_icon_in_the_sizes_window_lists_use(self):
        # Run from the build tree the icon is the 256 px picture of the icon set; it is decoded
        # away from the UI thread and set once, scaled down to each size.
        app = self.start_app()
        wait_until(lambda: app.window() and app.window()["icon_sizes"], timeout=20, message="the window's icon")
        self.assertEqual(app.window()["icon_sizes"], [16, 24, 32, 48, 64, 128])

    def test_a_move_without_a_window_manager_logs_the_failure(self):
        app = self.start_app()
        app.wait_for_view("auth", timeout=40)
        self.assertEqual(app.invoke("auth", "win_start_drag"), {"ok": None})
        self.assertIn("win_start_drag: err no window manager is running that can move the window", self.log_lines())

    def test_the_theme_is_saved_on_change_only_and_reaches_the_next_sign_in_view(self):
        app = self.start_signed_in()
        path = self.data_path("settings.json")

        def saved():
            if not os.path.exists(path):
                return None
            status = os.stat(path)
            return json.loads(self.read_data_file("settings.json"))["ui_theme"], status.st_ino, status.st_mtime_ns

        app.eval("mail", "window.__untouched = true; return null")
        cases = [("dark", None, False), ("light", "light", True), ("light", "light", False), ("blue", "dark", True),
                 ("light", "light", True), ("Light", "dark", True), ("", "dark", False), ("light", "light", True)]
        for theme, expected, rewritten in cases:
            with self.subTest(theme=theme):
                before = saved()
                self.assertEqual(app.invoke("mail", "sync_ui_theme", {"theme": theme}), {"ok": None})
                after = saved()
                self.assertEqual(after[0] if after else None, expected)
                self.assertEqual(after != before, rewritten)
        self.assertEqual(app.views(), [{"label": "mail", "address": INBOX}])
        self.assertEqual(app.eval("mail", "return [window.__untouched === true,"
                                          " document.documentElement.classList.contains('light')]"), [True, False])
        app.invoke_later("mail", "add_account")
        app.wait_for_view("auth", timeout=30)
        self.assertTrue(app.eval("auth", "return document.documentElement.classList.contains('light')"))

    def test_capture_protection_is_not_supported_here_and_its_setting_is_saved(self):
        app = self.start_app()
        app.wait_for_view("auth", timeout=40)
        self.assertEqual(app.invoke("auth", "capture_supported"), {"ok": False})
        for enabled in (True, False):
            with self.subTest(enabled=enabled):
                self.assertEqual(app.invoke("auth", "set_capture_block", {"enabled": enabled}), {"ok": True})
                self.assertEqual(json.loads(self.read_data_file("settings.json"))["screen_capture_block"], enabled)
                self.assertEqual(app.invoke("auth", "get_settings")["ok"]["screen_capture_block"], enabled)


if __name__ == "__main__":
    unittest.main()
