"""A desktop without a tray (no StatusNotifierWatcher with a host, no XEmbed tray): closing and
starting hidden minimise the window instead of hiding it, so the task bar still reaches it, and
the program follows a tray that appears later."""

import unittest

import driver
from fixtures import MirelTestCase, settings_text
from windowing import WindowManager


class NoTrayTests(MirelTestCase):
    def setUp(self):
        super().setUp()
        WindowManager.start(self.session)

    def test_a_close_minimises_and_once_a_tray_appears_it_hides(self):
        self.write_data_file("settings.json", settings_text(lock_on_close=False))
        app = self.start_app()
        app.wait_for_view("auth", timeout=40)
        driver.wait_until(lambda: app.window()["visible"], message="the window")
        app.window_action("close")
        driver.wait_until(lambda: app.window()["minimized"], message=lambda: f"the window minimised ({app.window()})")
        self.assertTrue(app.window()["visible"])
        self.assertEqual(app.invoke("auth", "win_hide"), {"ok": None})
        self.assertTrue(app.window()["visible"], "win_hide minimises too")

        self.assertEqual(self.run_second_launch(), 0)
        driver.wait_until(lambda: not app.window()["minimized"], message="the window back after a launch")

        self.start_tray_watcher()
        self.session.tray_watcher.wait_for_item(item_id="mirel-tray")
        # The program learns of the new host from the watcher's signal; the next close hides.
        driver.wait_until(lambda: (app.window_action("close"), not app.window()["visible"])[1], timeout=10,
                          message="a close to hide the window to the tray")
        self.assertFalse(app.window()["minimized"])

    def test_start_hidden_starts_minimised_and_a_launch_brings_it_back(self):
        # Under a window manager, which unmaps a minimised window: its pages get no frames.
        WindowManager.start(self.session)
        self.write_data_file("settings.json", settings_text(start_hidden=True))
        app = self.start_app()
        driver.wait_until(lambda: app.window()["visible"] and app.window()["minimized"],
                          message=lambda: f"the window started minimised ({app.window()})")
        # The splash plays out behind the minimised window and the next view follows.
        app.wait_for_view("auth", timeout=40)
        self.assertTrue(app.window()["minimized"])
        self.assertEqual(self.run_second_launch(), 0)
        driver.wait_until(lambda: not app.window()["minimized"], message="the window back after a launch")

    def test_the_lock_on_close_still_applies(self):
        app = self.start_signed_in()
        app.window_action("close")
        app.wait_for_view("auth", timeout=30)
        self.assertTrue(app.window()["minimized"])
        self.assertEqual(app.eval("auth", "return window.__MIREL_LOCK__.username"), "alice")


class LostTrayTests(MirelTestCase):
    tray_watcher = True

    def test_a_window_hidden_to_a_tray_that_goes_away_comes_back_minimised(self):
        WindowManager.start(self.session)
        self.write_data_file("settings.json", settings_text(lock_on_close=False))
        app = self.start_app()
        app.wait_for_view("auth", timeout=40)
        self.session.tray_watcher.wait_for_item(item_id="mirel-tray")
        driver.wait_until(lambda: app.window()["visible"], message="the window")
        app.window_action("close")
        driver.wait_until(lambda: not app.window()["visible"], message="the window hidden to the tray")
        self.stop_tray_watcher()
        driver.wait_until(lambda: app.window()["visible"] and app.window()["minimized"],
                          message=lambda: f"the window minimised when the tray went away ({app.window()})")


if __name__ == "__main__":
    unittest.main()
