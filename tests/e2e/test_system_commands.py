"""Launch at login, the data folder, quitting and native notifications, called from the pages of
the real program: the autostart entry as the desktop reads it, the folders as the recording
default handler sees them, the notifications as a recording notification server receives them."""

import json
import os
import shutil
import subprocess
import unittest

import driver
from fixtures import MirelTestCase, settings_text


class LaunchAtLoginTests(MirelTestCase):
    def entry_path(self):
        return os.path.join(self.env["XDG_CONFIG_HOME"], "autostart", driver.APP_ID + ".desktop")

    def stored(self):
        return json.loads(self.read_data_file("settings.json"))["autostart"]

    def test_enable_twice_disable_twice(self):
        app = self.start_app()
        app.wait_for_view("auth", timeout=40)
        entry = self.entry_path()

        self.assertEqual(app.invoke("auth", "set_autostart", {"enabled": True}), {"ok": True})
        with open(entry) as f:
            first = f.read()
        self.assertIn('\nExec=%s --autostart\n' % os.path.realpath(driver.MIREL), first)
        self.assertEqual(os.stat(entry).st_mode & 0o777, 0o600)
        self.assertTrue(self.stored())
        validation = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual((validation.returncode, validation.stdout + validation.stderr), (0, ""))

        self.assertEqual(app.invoke("auth", "set_autostart", {"enabled": True}), {"ok": True})
        with open(entry) as f:
            self.assertEqual(f.read(), first)

        self.assertEqual(app.invoke("auth", "set_autostart", {"enabled": False}), {"ok": False})
        self.assertFalse(os.path.exists(entry))
        self.assertFalse(self.stored())

        # With no entry to remove the reply is an error and the setting keeps its value, also
        # when it disagrees with the entry.
        self.write_data_file("settings.json", settings_text(autostart=True))
        app.stop()
        app = self.start_app()
        app.wait_for_view("auth", timeout=40)
        self.assertEqual(app.invoke("auth", "set_autostart", {"enabled": False}),
                         {"error": "launch at login is not enabled"})
        self.assertTrue(self.stored())
        self.assertTrue(app.invoke("auth", "get_settings")["ok"]["autostart"])

    def test_a_folder_that_cannot_be_written_is_an_error(self):
        app = self.start_app()
        app.wait_for_view("auth", timeout=40)
        folder = os.path.dirname(self.entry_path())
        # A file in the folder's place stops root as well as a user.
        with open(folder, "w") as f:
            f.write("not a folder")
        answer = app.invoke("auth", "set_autostart", {"enabled": True})
        self.assertIn(folder, answer.get("error", ""))
        self.assertFalse(json.loads(self.read_data_file("settings.json")).get("autostart", False)
                         if os.path.exists(self.data_path("settings.json")) else False)
        self.assertFalse(app.invoke("auth", "get_settings")["ok"]["autostart"])

    def test_a_program_path_with_spaces_is_quoted(self):
        folder = os.path.join(self.root, "My Programs")
        os.makedirs(folder)
        program = os.path.join(folder, "mirel")
        shutil.copy(os.path.realpath(driver.MIREL), program + "-copy")
        app = self.start_app(executable=program + "-copy")
        app.wait_for_view("auth", timeout=40)
        self.assertEqual(app.invoke("auth", "set_autostart", {"enabled": True}), {"ok": True})
        with open(self.entry_path()) as f:
            self.assertIn('\nExec="%s-copy" --autostart\n' % program, f.read())

    def test_the_autostart_argument_is_accepted(self):
        app = self.start_app(args=["--autostart"])
        app.wait_for_view("auth", timeout=40)
        self.assertTrue(app.window()["visible"])


class FolderAndQuitTests(MirelTestCase):
    def test_open_data_folder_after_a_wipe_recreates_and_opens_the_local_data_folder(self):
        app = self.start_app()
        app.wait_for_view("auth", timeout=40)
        app.invoke_and_leave("auth", "wipe_local_data")
        app = self.attach_restarted_app(app)
        app.wait_for_view("auth", timeout=40)
        shutil.rmtree(self.local_data_folder)
        self.assertEqual(app.invoke("auth", "open_data_folder"), {"ok": None})
        driver.wait_until(lambda: self.opened(), message="the folder opened")
        self.assertTrue(os.path.isdir(self.local_data_folder))
        self.assertEqual(self.opened(), [self.local_data_folder])

    def test_quit_app_with_and_without_forgetting(self):
        for forget in (False, True):
            with self.subTest(clear_session_on_quit=forget):
                self.write_data_file("settings.json", settings_text(clear_session_on_quit=forget))
                flag = self.data_path("forget.flag")
                app = self.start_app()
                app.wait_for_view("auth", timeout=40)
                app.invoke_later("auth", "quit_app")
                self.assertEqual(app.wait_exit(), 0)
                self.assertEqual(os.path.exists(flag), forget)


class NotificationTests(MirelTestCase):
    notifications = "record"

    def test_notify_and_the_test_notification_reach_the_desktop(self):
        app = self.start_signed_in()
        self.assertEqual(app.invoke("mail", "notify", {"title": "Hi", "body": "x & <b>y</b>"}), {"ok": None})
        self.assertEqual(app.invoke("mail", "test_notification"), {"ok": None})
        for title in ("", " \u00a0\u3000 "):
            self.assertEqual(app.invoke("mail", "notify", {"title": title, "body": "blank"}), {"ok": None})
        notes = self.session.notifications.wait_for(4)
        self.assertEqual([(n.summary, n.body) for n in notes],
                         [("Hi", "x & <b>y</b>"), ("Mirel Mail", "Notifications are working."),
                          ("Mirel Mail", "blank"), ("Mirel Mail", "blank")])
        for note in notes:
            self.assertEqual((note.app_name, note.icon, note.hints.get("desktop-entry"), note.actions),
                             ("Mirel Mail", driver.APP_ID, driver.APP_ID, []))

    def test_the_setting_is_read_at_each_call(self):
        self.write_data_file("settings.json", settings_text(notifications=False))
        app = self.start_signed_in()
        self.assertEqual(app.invoke("mail", "notify", {"title": "off", "body": "x"}), {"ok": None})
        self.assertEqual(app.invoke("mail", "test_notification"), {"ok": None})
        self.assertEqual(app.invoke("mail", "set_flag", {"key": "notifications", "value": True}), {"ok": None})
        self.assertEqual(app.invoke("mail", "notify", {"title": "on", "body": "y"}), {"ok": None})
        self.assertEqual([n.summary for n in self.session.notifications.wait_for(1)], ["on"])

    def test_without_a_server_or_with_a_refusing_one_the_page_sees_success(self):
        app = self.start_signed_in()
        self.stop_notifications()
        app.call("stall_start")
        for i in range(20):
            self.assertEqual(app.invoke("mail", "notify", {"title": f"lost {i}", "body": ""}), {"ok": None})
        self.assertLess(app.call("stall_stop")["longest_gap_us"], 1_000_000)
        self.start_notifications("fail")
        self.assertEqual(app.invoke("mail", "notify", {"title": "refused", "body": ""}), {"ok": None})
        self.assertEqual([n.summary for n in self.session.notifications.wait_for(1)], ["refused"])
        self.assertEqual(app.invoke("mail", "get_settings")["ok"]["notifications"], True)


if __name__ == "__main__":
    unittest.main()
