"""Resizing the frameless main window from its edges and corners under a window manager
(openbox): the window manager's own resize follows the pointer, stops at the minimum size, and
the grab band takes nothing from the page away from the edge, nor anything at all when the
window is maximised."""

import unittest

import driver
from fixtures import MirelTestCase
from windowing import WindowManager

# Records where the page itself gets mouse presses.
RECORD_PRESSES = """
window.__presses = [];
addEventListener('mousedown', e => window.__presses.push([e.clientX, e.clientY]), true);
return null;
"""


class ResizeTests(MirelTestCase):
    def setUp(self):
        super().setUp()
        WindowManager.start(self.session)
        self.app = self.start_app()
        self.app.wait_for_view("auth", timeout=40)
        driver.wait_until(lambda: self.app.window()["visible"], message="the window")
        self.pointer = self.open_pointer()

    def geometry(self):
        w = self.app.window()
        return w["x"], w["y"], w["width"], w["height"]

    def drag(self, start, delta):
        self.pointer.drag(start, (start[0] + delta[0], start[1] + delta[1]))

    def test_the_right_edge_and_the_bottom_right_corner_resize(self):
        x, y, width, height = self.geometry()
        self.drag((x + width - 2, y + height // 2), (60, 0))
        driver.wait_until(lambda: self.geometry()[2:] == (width + 60, height),
                          message=lambda: f"the wider window ({self.geometry()})")
        x, y, width, height = self.geometry()
        self.drag((x + width - 1, y + height - 1), (-40, 30))
        driver.wait_until(lambda: self.geometry()[2:] == (width - 40, height + 30),
                          message=lambda: f"the window resized from its corner ({self.geometry()})")
        self.assertEqual(self.geometry()[:2], (x, y))

    def test_the_left_and_top_edges_move_the_window_with_the_edge(self):
        x, y, width, height = self.geometry()
        self.drag((x + 1, y + height // 2), (-50, 0))
        driver.wait_until(lambda: self.geometry() == (x - 50, y, width + 50, height),
                          message=lambda: f"the window grown to the left ({self.geometry()})")
        x, y, width, height = self.geometry()
        self.drag((x + width // 2, y + 1), (0, -30))
        driver.wait_until(lambda: self.geometry() == (x, y - 30, width, height + 30),
                          message=lambda: f"the window grown upwards ({self.geometry()})")

    def test_a_resize_stops_at_the_minimum_size(self):
        x, y, width, height = self.geometry()
        self.drag((x + width - 1, y + height - 1), (-600, -500))
        driver.wait_until(lambda: self.geometry()[2:] == (940, 640),
                          message=lambda: f"the window at its minimum size ({self.geometry()})")

    def test_the_band_is_only_at_the_edge_and_gone_when_maximised(self):
        self.app.eval("auth", RECORD_PRESSES)
        x, y, width, height = self.geometry()
        # A press on the band hands the pointer to the window manager, which takes it only a
        # moment later: the button is held until the window follows the pointer, so that the
        # release ends the resize and does not leave the window manager waiting for one.
        edge = (x + width - 2, y + height // 2)
        self.pointer.move(*edge)
        self.pointer.button(True)
        moved = [0]

        def follows():
            moved[0] += 1
            self.pointer.move(edge[0] + moved[0], edge[1])
            return self.geometry()[2] > width
        driver.wait_until(follows, message="the window manager's resize")
        self.pointer.move(*edge)
        driver.wait_until(lambda: self.geometry()[2] == width, message="the window back at its width")
        self.pointer.button(False)
        self.pointer.wait_until_free()
        self.pointer.click(x + width - 8, y + height // 2)
        presses = driver.wait_until(lambda: self.app.eval("auth", "return window.__presses"), message="a press")
        self.assertEqual(presses, [[width - 8, height // 2]], "the band takes the edge only")

        self.app.window_action("maximize")
        driver.wait_until(lambda: self.app.window()["maximized"], message="the maximised window")
        x, y, width, height = self.geometry()
        self.app.eval("auth", "window.__presses = []; return null")
        self.pointer.wait_until_free()
        self.pointer.click(x + width - 1, y + height // 2)
        presses = driver.wait_until(lambda: self.app.eval("auth", "return window.__presses"), message="a press")
        self.assertEqual(presses, [[width - 1, height // 2]], "a maximised window has no band")
        self.assertEqual(self.geometry()[2:], (width, height))


if __name__ == "__main__":
    unittest.main()
