"""Start-up, single instance, exiting, flag files, the views' sequence (closing and hiding are in
test_closing.py)."""

import os

from driver import wait_until
from fixtures import MirelTestCase, settings_text

FIRST_RUN_LOG = [
    "setup: start",
    "mount_splash: start",
    "mount_splash: ok",
    "setup: mount_splash returned ok, waiting for splash_ready",
    "splash_ready: invoked",
    "splash_ready: no saved session, going to login",
    "splash_ready: deferred mount_auth running",
    "mount_auth: start",
    "mount_auth: ok",
    "splash_ready: deferred mount_auth ok=true",
]


class StartupTests(MirelTestCase):
    # A tray that can bring the window back, so that a hidden start stays hidden.
    tray_watcher = True
    def test_first_run_shows_the_splash_then_the_sign_in_view_and_logs_each_step(self):
        self.write_data_file("startup.log", "left over from the last run\n")
        app = self.start_app()
        state = app.window()
        self.assertEqual((state["visible"], state["decorated"], state["width"], state["height"]),
                         (True, False, 1080, 740))
        app.wait_for_view("auth", timeout=30)
        self.assertEqual(self.log_lines(), FIRST_RUN_LOG)
        self.assertFalse(os.path.exists(self.data_path("settings.json")), "start-up must not write settings")
        self.assertEqual(os.stat(self.data_folder).st_mode & 0o777, 0o700)
        self.assertEqual(os.stat(self.data_path("startup.log")).st_mode & 0o777, 0o600)

    def test_a_second_launch_shows_the_hidden_window_and_ends_with_status_0(self):
        self.write_data_file("settings.json", settings_text(start_hidden=True))
        app = self.start_app()
        self.wait_for_log("setup: mount_splash returned ok, waiting for splash_ready")
        self.assertFalse(app.window()["visible"])
        # The splash still runs while hidden, and splash_ready still mounts the next view, so that
        # a start to the tray has the mail view running behind the hidden window.
        app.wait_for_view("auth", timeout=30)
        self.assertFalse(app.window()["visible"])
        self.assertEqual(self.run_second_launch(["--autostart", "--unknown-flag", "file.txt"]), 0)
        wait_until(lambda: app.window()["visible"], message="the window to be shown")
        self.assertIsNone(app.process.poll())

    def test_a_settings_file_that_fails_to_load_gives_the_defaults_and_stays_unchanged(self):
        bad = settings_text(close_to_tray=False)[:-1] + ', "notifications": true}'
        self.write_data_file("settings.json", bad)
        app = self.start_app()
        app.wait_for_view("splash")
        reply = app.invoke("splash", "get_settings")
        self.assertEqual(list(reply["ok"].items()), [
            ("autostart", False), ("start_hidden", False), ("close_to_tray", True), ("lock_on_close", True),
            ("notifications", True), ("screen_capture_block", False), ("clear_session_on_quit", False),
            ("ui_theme", "dark")])
        self.assertEqual(self.read_data_file("settings.json").decode(), bad)

    def test_set_flag_saves_the_whole_record_and_drops_unknown_members(self):
        self.write_data_file("settings.json", settings_text(extra=1, ui_theme="blue"))
        app = self.start_app()
        app.wait_for_view("splash")
        self.assertEqual(app.invoke("splash", "set_flag", {"key": "notifications", "value": False}), {"ok": None})
        self.assertEqual(app.invoke("splash", "set_flag", {"key": "autostart", "value": True}), {"ok": None})
        self.assertEqual(self.read_data_file("settings.json").decode(), "\n".join([
            "{", '  "autostart": false,', '  "start_hidden": false,', '  "close_to_tray": true,',
            '  "lock_on_close": true,', '  "notifications": false,', '  "screen_capture_block": false,',
            '  "clear_session_on_quit": false,', '  "ui_theme": "blue"', "}"]))

    def test_both_flags_erase_then_forget_before_anything_loads(self):
        outside = os.path.join(self.root, "outside")
        os.makedirs(outside)
        with open(os.path.join(outside, "precious"), "w") as f:
            f.write("keep")
        os.makedirs(os.path.join(self.local_data_folder, "old-profile"))
        os.symlink(outside, os.path.join(self.local_data_folder, "link"))
        self.write_data_file("settings.json", settings_text(start_hidden=True))
        self.write_data_file("accounts.bin", b"\x01whatever")
        self.write_data_file("notes.txt", "mine")
        self.write_data_file("wipe.flag", "")
        self.write_data_file("forget.flag", "1")
        app = self.start_app()
        app.wait_for_view("splash", loaded=False)
        for name in ("wipe.flag", "forget.flag", "accounts.bin", "settings.json"):
            self.assertFalse(os.path.exists(self.data_path(name)), name)
        self.assertEqual(self.read_data_file("notes.txt"), b"mine")
        self.assertEqual(self.log_lines()[0], "setup: start")
        self.assertFalse(os.path.exists(os.path.join(self.local_data_folder, "old-profile")))
        with open(os.path.join(outside, "precious")) as f:
            self.assertEqual(f.read(), "keep")
        # The erased settings mean the defaults: the window is shown.
        self.assertTrue(app.window()["visible"])

    def test_a_killed_process_writes_no_flag_and_sigterm_is_an_exit_request(self):
        self.write_data_file("settings.json", settings_text(clear_session_on_quit=True))
        for how, flag in (("SIGKILL", False), ("SIGTERM", True)):
            with self.subTest(how=how):
                app = self.start_app()
                app.wait_for_view("splash", loaded=False)
                if how == "SIGKILL":
                    app.kill()
                else:
                    app.stop()
                    self.assertEqual(app.process.returncode, 0)
                self.assertEqual(os.path.exists(self.data_path("forget.flag")), flag)

    def test_the_log_does_not_follow_a_planted_link(self):
        outside = os.path.join(self.root, "outside.txt")
        with open(outside, "w") as f:
            f.write("precious\n")
        app = self.start_app()
        app.wait_for_view("auth", timeout=30)
        os.remove(self.data_path("startup.log"))
        os.symlink(outside, self.data_path("startup.log"))
        self.assertEqual(app.invoke("auth", "win_start_drag"), {"ok": None})
        with open(outside) as f:
            self.assertEqual(f.read(), "precious\n")
        self.assertTrue(os.path.islink(self.data_path("startup.log")))


if __name__ == "__main__":
    import unittest
    unittest.main()
