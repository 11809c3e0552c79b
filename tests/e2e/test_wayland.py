"""The program as a Wayland client of weston, with no X display (GTK's Wayland backend): start-up,
sign-in and the mail view's shell, maximising, closing to the tray with the lock, the desktop
without a tray and notifications under a headless weston; the move, the resize and the second
launch, which need a seat, under weston's X11 backend with the X pointer. Where the window is can
only be seen in the compositor's picture (wayland.Weston.window_rect)."""

import re
import unittest

from driver import APP_ID, wait_until
from fixtures import MirelTestCase
from wayland import Weston

WIDTH, HEIGHT, MIN_WIDTH, MIN_HEIGHT = 1080, 740, 940, 640


def wait_for_window(app, compositor, size, name=None):
    """Waits until the compositor shows the program's window at `size`; returns its rect."""
    return wait_until(lambda: (lambda rect: rect if rect and rect[2:] == size else None)(compositor.window_rect(name)),
                      message=f"the window at {size} on weston's screen")


class HeadlessWaylandTests(MirelTestCase):
    notifications = "record"

    def setUp(self):
        super().setUp()
        self.compositor = Weston.start(self.session)

    def test_start_up_shows_the_sign_in_view_under_the_entrys_app_id_and_the_page_maximises_it(self):
        # The protocol log shows what the toolkit tells the compositor about the window.
        app = self.start_app(env={"WAYLAND_DEBUG": "client"})
        app.wait_for_view("auth", timeout=40)
        self.assertEqual(app.window()["backend"], "wayland")
        wait_for_window(app, self.compositor, (WIDTH, HEIGHT), "sign-in")
        self.assertRegex(self.program_output(), r'xdg_toplevel@\d+\.set_app_id\("%s"\)' % re.escape(APP_ID))

        for maximised, size, name in ((True, (Weston.width, Weston.height), "sign-in-maximised"), (False, (WIDTH, HEIGHT), None)):
            with self.subTest(maximised=maximised):
                app.eval("auth", "document.getElementById('tb-max').click(); return null")
                wait_until(lambda: app.window()["maximized"] == maximised and
                           (app.window()["width"], app.window()["height"]) == size,
                           message=lambda: f"the window maximised {maximised} ({app.window()})")
                wait_for_window(app, self.compositor, size, name)

    def test_sign_in_shows_the_mail_view_with_its_shell_and_its_notifications(self):
        app = self.start_signed_in(shell=True)
        wait_for_window(app, self.compositor, (WIDTH, HEIGHT), "mail")
        self.assertEqual(app.invoke("mail", "test_notification"), {"ok": None})
        note = self.session.notifications.wait_for(1)[0]
        self.assertEqual((note.app_name, note.summary, note.body, note.hints.get("desktop-entry")),
                         ("Mirel Mail", "Mirel Mail", "Notifications are working.", APP_ID))

    def test_without_a_tray_a_close_minimises_and_locks_and_a_launch_brings_the_window_back(self):
        # No StatusNotifier host on the bus, and a Wayland client has no XEmbed tray to look for.
        app = self.start_signed_in()
        wait_for_window(app, self.compositor, (WIDTH, HEIGHT))
        app.window_action("close")
        app.wait_for_view("auth", timeout=30)
        self.assertEqual(app.eval("auth", "return window.__MIREL_LOCK__.username"), "alice")
        # Minimised, the window stays mapped (the task bar still has it) and leaves the screen.
        self.assertTrue(app.window()["visible"])
        wait_until(lambda: self.compositor.window_rect("no-tray-minimised") is None,
                   message="the minimised window to leave weston's screen")
        # Weston has no activation protocol: a launch brings the window back with a new map.
        self.assertEqual(self.run_second_launch(), 0)
        wait_for_window(app, self.compositor, (WIDTH, HEIGHT), "no-tray-launched")


class HeadlessWaylandTrayTests(MirelTestCase):
    tray_watcher = True

    def test_a_close_hides_to_the_tray_and_locks(self):
        self.compositor = Weston.start(self.session)
        app = self.start_signed_in()
        self.session.tray_watcher.wait_for_item(item_id="mirel-tray")
        app.window_action("close")
        wait_until(lambda: not app.window()["visible"], message="the window hidden to the tray")
        app.wait_for_view("auth", timeout=30)
        self.assertEqual(app.eval("auth", "return window.__MIREL_LOCK__.username"), "alice")
        self.assertIsNone(self.compositor.window_rect("hidden-to-tray"))


class WestonX11Tests(MirelTestCase):
    tray_watcher = True

    def setUp(self):
        super().setUp()
        self.compositor = Weston.start(self.session, backend="x11")
        self.pointer = self.compositor.open_pointer(self)
        self.app = self.start_app()
        self.app.wait_for_view("auth", timeout=40)
        self.rect = wait_for_window(self.app, self.compositor, (WIDTH, HEIGHT))

    def press_and_wait_for_the_compositor(self, place):
        """Presses the button at `place` in the window and waits until the compositor has taken
        the pointer away from the window for the move or resize that the press asked for: weston
        measures the move from where the pointer is then, so motion before it would be lost."""
        self.pointer.move(*place)
        wait_until(lambda: self.app.window()["pointer_inside"], message="the pointer over the window")
        self.pointer.button(True)
        wait_until(lambda: not self.app.window()["pointer_inside"],
                   message=lambda: f"the compositor to take the pointer ({self.app.window()}, log: {self.log_lines()})")

    def test_a_drag_from_the_title_bar_moves_the_window(self):
        x, y = self.rect[:2]
        # Weston places the window anywhere on its screen: move it as far as it stays whole on
        # the screen, towards the larger space.
        right, below = Weston.width - WIDTH - x, Weston.height - HEIGHT - y
        dx, dy = (right if right >= x else -x), (below if below >= y else -y)
        self.assertGreater(abs(dx), 0)
        drag = self.app.eval("auth", "const r = document.getElementById('tb-drag').getBoundingClientRect();"
                                     "return [r.left + 20, r.top + r.height / 2]")
        start = (x + drag[0], y + drag[1])
        self.press_and_wait_for_the_compositor(start)
        self.assertEqual([line for line in self.log_lines() if line.startswith("win_start_drag")],
                         ["win_start_drag: ok"])
        for step in range(1, 6):
            self.pointer.move(start[0] + dx * step / 5, start[1] + dy * step / 5)
        self.pointer.button(False)
        wait_until(lambda: self.compositor.window_rect() == (x + dx, y + dy, WIDTH, HEIGHT),
                   message=f"the window to follow the pointer from {self.rect}")
        self.compositor.screenshot("moved")

    def test_a_resize_from_the_corner_stops_at_the_minimum_size(self):
        x, y, width, height = self.rect
        corner = (x + width - 2, y + height - 2)
        self.press_and_wait_for_the_compositor(corner)
        # The pointer goes far past the minimum.
        for step in range(1, 9):
            self.pointer.move(corner[0] - 40 * step, corner[1] - 40 * step)
        wait_until(lambda: (self.app.window()["width"], self.app.window()["height"]) == (MIN_WIDTH, MIN_HEIGHT),
                   message=lambda: f"the window at its minimum size ({self.app.window()})")
        self.pointer.button(False)
        # The page lays itself out again for the new size before the picture is taken.
        wait_until(lambda: self.app.eval("auth", "return [innerWidth, innerHeight]") == [MIN_WIDTH, MIN_HEIGHT],
                   message="the page at the window's minimum size")
        self.assertEqual(wait_for_window(self.app, self.compositor, (MIN_WIDTH, MIN_HEIGHT), "resized")[:2], (x, y))

    def test_a_second_launch_brings_the_hidden_window_back_with_its_activation_token(self):
        self.session.tray_watcher.wait_for_item(item_id="mirel-tray")
        self.app.window_action("close")
        wait_until(lambda: not self.app.window()["visible"], message="the window hidden to the tray")
        self.assertIsNone(self.compositor.window_rect())
        self.assertEqual(self.run_second_launch(env={"XDG_ACTIVATION_TOKEN": "launcher-token-1"}), 0)
        wait_until(lambda: self.app.window()["visible"] and self.app.window()["focused"],
                   message=lambda: f"the window shown and focused ({self.app.window()})")
        self.assertEqual(self.app.window()["activation_token"], "launcher-token-1")
        wait_for_window(self.app, self.compositor, (WIDTH, HEIGHT), "second-launch")


if __name__ == "__main__":
    unittest.main()
