"""The tray in the real program, seen by a StatusNotifierWatcher on the session's private bus: the
item and its menu over com.canonical.dbusmenu, and each entry chosen as a panel chooses it."""

import json
import os
import shutil
import unittest

import driver
from fixtures import SESSION, MirelTestCase, settings_text
from windowing import WindowManager

MENU = [("standard", "Show mirel"), ("standard", "Sign out"), ("separator", None), ("checkmark", "Block screen capture"),
        ("separator", None), ("standard", "Open diagnostics folder"), ("separator", None), ("standard", "Quit mirel")]


class TrayTests(MirelTestCase):
    tray_watcher = True

    def start(self, **settings):
        if settings:
            self.write_data_file("settings.json", settings_text(**settings))
        app = self.start_app()
        item = self.session.tray_watcher.wait_for_item(item_id="mirel-tray")
        return app, item, item.menu()

    def capture_entry(self, menu):
        return menu.find("Block screen capture")

    def stored(self, name):
        return json.loads(self.read_data_file("settings.json"))[name]

    def test_the_item_and_its_menu(self):
        app, item, menu = self.start()
        properties = item.properties()
        self.assertEqual(properties["Id"], "mirel-tray")
        self.assertEqual(properties["IconName"], driver.APP_ID)
        # The item has no tooltip property of its own: hosts show its title instead.
        self.assertEqual(properties["Title"], "mirel")
        self.assertTrue(os.path.isfile(os.path.join(properties["IconThemePath"], "hicolor", "128x128", "apps",
                                                    driver.APP_ID + ".png")))
        self.assertTrue(properties["Menu"].startswith("/"))
        entries = menu.entries()
        self.assertEqual([(e.get("toggle-type") or e.get("type", "standard"), e.get("label")) for e in entries], MENU)
        for entry in entries:
            self.assertNotIn("shortcut", entry, entry)
            self.assertTrue(entry.get("enabled", True), entry)
        self.assertEqual(self.capture_entry(menu).get("toggle-state"), 0)
        app.wait_for_view("auth", timeout=40)

    def test_the_capture_item_is_checked_at_start_when_the_setting_is_on(self):
        _, _, menu = self.start(screen_capture_block=True)
        self.assertEqual(self.capture_entry(menu).get("toggle-state"), 1)

    def test_capture_switches_the_stored_setting_and_its_check_mark(self):
        app, _, menu = self.start()
        app.wait_for_view("auth", timeout=40)
        for expected in (True, False):
            with self.subTest(to=expected):
                menu.click(self.capture_entry(menu))
                driver.wait_until(lambda: self.stored("screen_capture_block") == expected, message="the saved setting")
                self.assertEqual(app.invoke("auth", "get_settings")["ok"]["screen_capture_block"], expected)
                self.assertEqual(self.capture_entry(menu).get("toggle-state"), int(expected))
        # A page switches it on: the check mark stays stale; the item then switches it off, from the
        # stored value, and leaves the mark unchecked.
        self.assertEqual(app.invoke("auth", "set_capture_block", {"enabled": True}), {"ok": True})
        self.assertEqual(self.capture_entry(menu).get("toggle-state"), 0)
        menu.click(self.capture_entry(menu))
        driver.wait_until(lambda: self.stored("screen_capture_block") is False, message="the setting switched off")
        self.assertEqual(self.capture_entry(menu).get("toggle-state"), 0)

    def test_show_brings_back_a_hidden_and_a_minimised_window(self):
        WindowManager.start(self.session)
        app, _, menu = self.start(lock_on_close=False)
        app.wait_for_view("auth", timeout=40)
        driver.wait_until(lambda: app.window()["visible"], message="the window")
        app.window_action("close")
        driver.wait_until(lambda: not app.window()["visible"], message="the window hidden to the tray")
        menu.click(menu.find("Show mirel"))
        driver.wait_until(lambda: app.window()["visible"] and not app.window()["minimized"], message="the window shown")
        app.window_action("minimize")
        driver.wait_until(lambda: app.window()["minimized"], message="the window minimised")
        menu.click(menu.find("Show mirel"))
        driver.wait_until(lambda: not app.window()["minimized"] and app.window()["focused"],
                          message=lambda: f"the window restored and focused ({app.window()})")
        self.assertEqual(app.view_labels(), ["auth"])

    def test_sign_out_while_hidden_changes_the_view_and_keeps_it_hidden(self):
        self.start_service()
        app, _, menu = self.start(lock_on_close=False)
        app.sign_in(SESSION)
        self.assertEqual(app.invoke("mail", "win_hide"), {"ok": None})
        self.assertFalse(app.window()["visible"])
        menu.click(menu.find("Sign out"))
        app.wait_for_view("auth", timeout=30)
        self.assertFalse(app.window()["visible"])
        self.assertEqual(app.invoke("auth", "list_accounts"), {"ok": []})

    def test_the_diagnostics_folder_is_created_and_opened(self):
        app, _, menu = self.start()
        app.wait_for_view("auth", timeout=40)
        shutil.rmtree(self.data_folder)
        menu.click(menu.find("Open diagnostics folder"))
        driver.wait_until(lambda: self.opened(), message="the folder opened")
        self.assertTrue(os.path.isdir(self.data_folder))
        self.assertEqual(os.stat(self.data_folder).st_mode & 0o777, 0o700)
        self.assertEqual(self.opened(), [self.data_folder])

    def test_quit_ends_the_program_and_forgets_the_sessions_when_asked(self):
        for forget in (False, True):
            with self.subTest(clear_session_on_quit=forget):
                flag = self.data_path("forget.flag")
                if os.path.exists(flag):
                    os.remove(flag)
                app, _, menu = self.start(clear_session_on_quit=forget)
                app.wait_for_view("auth", timeout=40)
                menu.click(menu.find("Quit mirel"))
                self.assertEqual(app.wait_exit(), 0)
                self.assertEqual(os.path.exists(flag), forget)
                driver.wait_until(lambda: not self.session.tray_watcher.items(), message="the item gone with the program")


if __name__ == "__main__":
    unittest.main()
