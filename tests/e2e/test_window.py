"""The window commands, the theme and capture protection in the real program: maximise, minimise
and move under a window manager (openbox) and a move without one, hiding with each pair of the
closing settings, the theme saved on change only and given to the next sign-in view."""

import ctypes
import json
import os
import shutil
import subprocess
import unittest

from harness import SERVICE_ORIGIN, MirelTestCase, wait_until

SESSION = {"user": json.dumps({"username": "alice", "session_token": "t"}), "privKey": "p", "publicKey": "k",
           "encryptedPriv": "{}"}
INBOX = SERVICE_ORIGIN + "/inbox.html"


def settings_text(**changes):
    settings = {"autostart": False, "start_hidden": False, "close_to_tray": True, "lock_on_close": True,
                "notifications": True, "screen_capture_block": False, "clear_session_on_quit": False,
                "ui_theme": "dark"}
    settings.update(changes)
    return json.dumps(settings)


def call(app, view, command, args=None):
    """Calls a command from a timer, without waiting for its reply: the calling view, or the whole
    program, may be gone right after."""
    app.eval(view, "setTimeout(() => window.__SHELL__.core.invoke(%s, %s), 0); return null"
             % (json.dumps(command), json.dumps(args or {})))


class XServer:
    """The test's X server: whether a window manager runs, and its pointer, driven through the
    XTEST extension as a user's mouse would be."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.x11.XInternAtom.restype = ctypes.c_ulong
        self.x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x11.XGetSelectionOwner.restype = ctypes.c_ulong
        self.x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise AssertionError("cannot open the display " + display)

    def window_manager_running(self):
        # A window manager owns the manager selection of the screen.
        return self.x11.XGetSelectionOwner(self.display, self.x11.XInternAtom(self.display, b"WM_S0", 0)) != 0

    def _sync(self):
        self.x11.XSync(self.display, 0)

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, int(x), int(y), 0)
        self._sync()

    def button(self, pressed):
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1 if pressed else 0, 0)
        self._sync()

    def close(self):
        self.x11.XCloseDisplay(self.display)


class WindowControlTests(MirelTestCase):
    def start_window_manager(self):
        # No edge resistance, so that a move goes exactly as far as the pointer.
        config = os.path.join(self.root, "openbox.xml")
        with open(config, "w") as f:
            f.write('<?xml version="1.0"?><openbox_config xmlns="http://openbox.org/3.4/rc">'
                    '<resistance><strength>0</strength><screen_edge_strength>0</screen_edge_strength></resistance>'
                    '</openbox_config>')
        manager = subprocess.Popen(["openbox", "--sm-disable", "--config-file", config], env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._processes.append(manager)
        server = XServer(self.env["DISPLAY"])
        self.addCleanup(server.close)
        wait_until(server.window_manager_running, message="the window manager")
        return server

    def test_maximise_minimise_and_move_under_a_window_manager(self):
        if not shutil.which("openbox"):
            self.skipTest("openbox is not installed")
        server = self.start_window_manager()
        app = self.start_app()
        app.wait_for_view("auth", timeout=40)
        wait_until(lambda: app.window()["visible"], message="the window")

        call(app, "auth", "win_toggle_maximize")
        wait_until(lambda: app.window()["maximized"], message="the restored window to maximise")
        call(app, "auth", "win_toggle_maximize")
        wait_until(lambda: not app.window()["maximized"], message="the maximised window to restore")
        wait_until(lambda: app.window()["width"] == 1080, message="the restored size")

        # The page starts the move when the primary button goes down on its title bar, and the
        # window follows the held button.
        before = app.window()
        drag = app.eval("auth", "const r = document.getElementById('tb-drag').getBoundingClientRect();"
                                "return [r.left + 20, r.top + r.height / 2]")
        start = (before["x"] + drag[0], before["y"] + drag[1])
        server.move(*start)
        server.button(True)
        self.wait_for_log("win_start_drag: ok")
        for step in range(1, 6):
            server.move(start[0] + 20 * step, start[1] + 10 * step)
        server.button(False)
        wait_until(lambda: (app.window()["x"], app.window()["y"]) == (before["x"] + 100, before["y"] + 50),
                   message=f"the window to follow the pointer (from {before['x']}, {before['y']}: {app.window()})")
        self.assertEqual([line for line in self.log_lines() if line.startswith("win_start_drag")], ["win_start_drag: ok"])

        call(app, "auth", "win_minimize")
        wait_until(lambda: app.window()["minimized"], message="the window to minimise")
        call(app, "auth", "win_toggle_maximize")
        wait_until(lambda: app.window()["maximized"], message="the minimised window to maximise")
        # (It stays minimised: the window manager maximises it behind the icon.)

    def test_a_move_without_a_window_manager_logs_the_failure(self):
        app = self.start_app()
        app.wait_for_view("auth", timeout=40)
        self.assertEqual(app.invoke("auth", "win_start_drag"), {"ok": None})
        self.assertIn("win_start_drag: err no window manager is running that can move the window", self.log_lines())

    def test_hiding_without_close_to_tray_ends_the_program(self):
        for lock in (False, True):
            with self.subTest(lock_on_close=lock):
                self.write_data_file("settings.json", settings_text(close_to_tray=False, lock_on_close=lock))
                app = self.start_app()
                app.wait_for_view("auth", timeout=40)
                try:
                    call(app, "auth", "win_hide")
                except ConnectionError:
                    pass  # the program may end before the test's own call is answered
                self.assertEqual(app.wait_exit(), 0)

    def test_hiding_to_the_tray_without_lock_keeps_the_mail_view(self):
        self.write_data_file("settings.json", settings_text(lock_on_close=False))
        self.start_service()
        app = self.start_app()
        app.sign_in(SESSION)
        app.eval("mail", "window.__untouched = true; return null")
        mounts = self.log_lines().count("mount_auth: start")
        self.assertEqual(app.invoke("mail", "win_hide"), {"ok": None})
        self.assertFalse(app.window()["visible"])
        # A later call is answered after any view change that the first one asked for.
        self.assertEqual(app.invoke("mail", "capture_supported"), {"ok": False})
        self.assertEqual(self.log_lines().count("mount_auth: start"), mounts)
        self.assertEqual(app.views(), [{"label": "mail", "address": INBOX}])
        self.assertTrue(app.eval("mail", "return window.__untouched === true"))
        self.assertIsNone(app.process.poll())

    def test_hiding_to_the_tray_with_lock_shows_the_locked_sign_in_view(self):
        self.start_service()
        app = self.start_app()
        app.sign_in(SESSION)
        call(app, "mail", "win_hide")
        app.wait_for_view("auth", timeout=30)
        self.assertFalse(app.window()["visible"])
        self.assertEqual(app.eval("auth", "const lock = window.__MIREL_LOCK__;"
                                          "return [lock.username, JSON.parse(lock.user).username, lock.privKey]"),
                         ["alice", "alice", "p"])
        # Unlocked, then without any saved account: the plain sign-in page.
        call(app, "auth", "auth_success", SESSION)
        app.wait_for_view("mail", timeout=30)
        self.assertEqual(app.invoke("mail", "remove_account", {"username": "alice"}), {"ok": []})
        call(app, "mail", "win_hide")
        app.wait_for_view("auth", timeout=30)
        self.assertEqual(app.eval("auth", "return typeof window.__MIREL_LOCK__"), "undefined")
        self.assertFalse(app.window()["visible"])

    def test_the_theme_is_saved_on_change_only_and_reaches_the_next_sign_in_view(self):
        self.start_service()
        app = self.start_app()
        app.sign_in(SESSION)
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
        call(app, "mail", "add_account")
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
