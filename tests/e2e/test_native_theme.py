"""The program's own menus and dialogs follow the theme that the mail page reports: read from the
screen under Xvfb inside an open context menu, file chooser and print dialog, in both themes and
across a change while they are open. The page's own colour scheme is not touched."""

import json
import subprocess

from driver import wait_until
from fixtures import MirelTestCase, probe_element_script
from windowing import WindowManager

# A field at a fixed place of the page, above everything: (40, 140) to (560, 230).
ADD_ELEMENT = probe_element_script("margin:0")

PAGE_PREFERS_DARK = "return matchMedia('(prefers-color-scheme: dark)').matches"


class NativeThemeTests(MirelTestCase):
    def setUp(self):
        super().setUp()
        # A window manager gives the dialogs the focus, as the desktop would.
        WindowManager.start(self.session)
        self.app = self.start_signed_in()
        wait_until(lambda: self.app.window()["visible"], message="the window")
        self.pointer = self.open_pointer()
        self.keyboard = self.open_keyboard()

    def brightness(self, rect):
        """The mean grey (0 black to 1 white) of the middle of a rectangle of the screen."""
        crop = "%dx%d+%d+%d" % (rect["width"] // 2, rect["height"] // 2,
                                rect["x"] + rect["width"] // 4, rect["y"] + rect["height"] // 4)
        shot = subprocess.run(["import", "-window", "root", "-crop", crop, "+repage", "-colorspace", "Gray",
                               "-format", "%[fx:mean]", "info:"],
                              env=self.session.env, check=True, capture_output=True, text=True)
        return float(shot.stdout)

    def wait_for_scheme(self, rect, scheme, what):
        wait_until(lambda: (self.brightness(rect) < 0.4) if scheme == "dark" else (self.brightness(rect) > 0.7),
                   message=f"{what} drawn {scheme}")

    def set_theme(self, theme):
        self.assertEqual(self.app.invoke("mail", "sync_ui_theme", {"theme": theme}), {"ok": None})
        self.assertEqual(self.app.call("widget_scheme"), theme)

    def click_page(self, button=1):
        window = self.app.window()
        self.pointer.click(window["x"] + 300, window["y"] + 185, number=button)

    def test_an_open_context_menu_follows_each_change_of_theme_and_the_page_keeps_its_scheme(self):
        self.assertEqual(self.app.call("widget_scheme"), "dark")
        page_scheme = self.app.eval("mail", PAGE_PREFERS_DARK)
        self.app.eval("mail", ADD_ELEMENT % json.dumps("<textarea>some words</textarea>"))
        self.click_page(button=3)
        menus = wait_until(lambda: self.app.call("menus"), message="the context menu")
        self.wait_for_scheme(menus[0], "dark", "the menu")
        for theme in ("light", "dark"):
            self.set_theme(theme)
            self.wait_for_scheme(menus[0], theme, "the open menu")
            self.assertEqual(self.app.eval("mail", PAGE_PREFERS_DARK), page_scheme)
        self.keyboard.press("Escape")
        wait_until(lambda: not self.app.call("menus"), message="the menu to close")

    def test_the_file_chooser_and_the_print_dialog_follow_the_theme_while_open(self):
        def open_chooser():
            self.app.eval("mail", ADD_ELEMENT % json.dumps('<input type="file">'))
            self.click_page()

        def open_print_dialog():
            # Ctrl+P on the open message.
            window = self.app.window()
            self.pointer.click(window["x"] + window["width"] - 200, window["y"] + window["height"] - 100)
            wait_until(lambda: self.app.eval("mail", "return document.hasFocus()"), message="the page's focus")
            self.keyboard.key("Control_L", True)
            self.keyboard.press("p")
            self.keyboard.key("Control_L", False)

        dialogs = [("the file chooser", open_chooser, "GtkFileChooserDialog", "light"),
                   ("the print dialog", open_print_dialog, "GtkPrintUnixDialog", "dark")]
        for name, open_dialog, kind, first in dialogs:
            with self.subTest(name):
                self.set_theme(first)
                open_dialog()
                shown = wait_until(lambda: (lambda d: d if len(d) == 1 and d[0]["active"] else None)(
                    self.app.call("dialogs")), message=name)
                self.assertEqual(shown[0]["kind"], kind)
                rect = shown[0]["rect"]
                self.wait_for_scheme(rect, first, name)
                second = "dark" if first == "light" else "light"
                self.set_theme(second)
                self.wait_for_scheme(rect, second, name)
                self.keyboard.press("Escape")
                wait_until(lambda: self.app.call("dialogs") == [], message="the dialog to close")
        self.assertEqual(self.app.eval("mail", "return probe.files.length"), 0, "the cancelled chooser chose nothing")


if __name__ == "__main__":
    import unittest
    unittest.main()
