"""The program as assistive technology sees it: the tree read through AT-SPI from outside the
program, as a screen reader reads it, with the accessibility bridge on. The window's name, the
shell's names and roles in the mail page in English and German, the picker's and the overlay's
keyboard paths driven with real key presses while the focused object is followed through AT-SPI,
announcements heard through live-region events, and the contrast of the shell's colours in both
themes computed from the engine's computed styles."""

import json
import os
import unittest

import accessibility
import driver
from fixtures import MirelTestCase
from mail_shell import click
from windowing import WindowManager


def ratio(first, second):
    """The WCAG contrast ratio of two sRGB colours given as [r, g, b] (0..255)."""
    def luminance(rgb):
        channels = [c / 255 for c in rgb]
        linear = [c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4 for c in channels]
        return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]
    light, dark = sorted((luminance(first), luminance(second)), reverse=True)
    return (light + 0.05) / (dark + 0.05)


# The shell's colours as the engine computed them: for each element its foreground (text or icon
# colour, a border, a pseudo-element's fill or the keyboard focus outline) and the colour behind
# it, the backgrounds of the element and its ancestors composed down to the first opaque one.
COLOURS = r"""
const parse = (text) => {
  const m = text.match(/rgba?\(([^)]+)\)/);
  if (!m) return [0, 0, 0, 0];
  const parts = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
  return [parts[0], parts[1], parts[2], parts.length > 3 ? parts[3] : 1];
};
const over = (top, bottom) => {
  const a = top[3] + bottom[3] * (1 - top[3]);
  if (a === 0) return [0, 0, 0, 0];
  return [0, 1, 2].map((i) => (top[i] * top[3] + bottom[i] * bottom[3] * (1 - top[3])) / a).concat([a]);
};
const behind = (element) => {
  const layers = [];
  for (let node = element; node && node.nodeType === 1; node = node.parentElement) {
    const colour = parse(getComputedStyle(node).backgroundColor);
    layers.push(colour);
    if (colour[3] === 1) break;
  }
  return layers.reduceRight((below, layer) => over(layer, below), [255, 255, 255, 1]);
};
const q = (selector) => document.querySelector(selector);
const entries = [];
const add = (label, kind, element, foreground, background) =>
  entries.push({label, kind, fg: over(parse(foreground), background).slice(0, 3), bg: background.slice(0, 3)});
const text = (label, selector) => { const e = q(selector); add(label, 'text', e, getComputedStyle(e).color, behind(e)); };
const icon = (label, selector) => { const e = q(selector); add(label, 'control', e, getComputedStyle(e).color, behind(e)); };
const outline = (label, selector) => {
  const e = q(selector);
  e.focus();
  // An outline drawn inside the element (negative offset) lies on the element's own background.
  const style = getComputedStyle(e);
  const ground = parseFloat(style.outlineOffset) < 0 ? behind(e) : behind(e.parentElement);
  add(label, 'control', e, style.outlineColor, ground);
};

text('title bar name', '#md-brand span');
icon('window button', '#md-min');
text('picker heading', '.md-ap-hd span');
icon('names button', '#md-ap-eye');
text('account name', '.md-ap-name');
icon('remove button', '.md-ap-rm');
text('add account', '#md-ap-add');
text('overlay title', '#md-hd-title');
text('overlay subtitle', '#md-hd-sub');
icon('overlay close button', '#md-close-set');
text('group heading', '.md-gl');
text('row title', '.md-rt b');
text('row subtitle', '.md-rt span');
text('row button', '#md-test');
const off = q('#md-lock'), on = q('#md-tray');
off.checked = false;
on.checked = true;
add('switch off, border', 'control', off, getComputedStyle(off).borderTopColor, behind(off.parentElement));
add('switch off, knob', 'control', off, getComputedStyle(off, '::before').backgroundColor, behind(off));
add('switch on, track', 'control', on, getComputedStyle(on).backgroundColor, behind(on.parentElement));
add('switch on, knob', 'control', on, getComputedStyle(on, '::before').backgroundColor, behind(on));
document.documentElement.setAttribute('data-md-kb', '');
outline('title bar focus outline', '#md-min');
outline('picker focus outline', '#md-ap-eye');
outline('overlay focus outline', '#md-close-set');
document.documentElement.removeAttribute('data-md-kb');
return entries;
"""

# Colours of the shell's normal state that fall below the minimum (4.5:1 for text, 3:1 for
# controls and focus outlines), kept as the look is given, with their ratios to one decimal: the
# track of a switch that is off barely stands out from the overlay behind it, and in the light
# theme its white knob does not either.
SHORTFALLS = {
    ("dark", "switch off, border"): 1.4,
    ("light", "switch off, border"): 1.7,
    ("light", "switch off, knob"): 1.3,
}


def focus_page(case, app, view="mail"):
    """Clicks an empty corner of the page, as a user would, and waits until the page has the
    keyboard focus."""
    window = app.window()
    case.open_pointer().click(window["x"] + window["width"] - 20, window["y"] + window["height"] - 20)
    driver.wait_until(lambda: app.eval(view, "return document.hasFocus()"), message="the focused page")


class AccessibilityTests(MirelTestCase):
    accessibility = True

    def start_reader(self):
        """A reader that listens before the program starts, as a screen reader already running
        does: the program's processes learn at their start which events someone listens to."""
        WindowManager.start(self.session)
        reader = accessibility.Reader()
        self.addCleanup(reader.close)
        return reader

    def start_read_and_signed_in(self, names=("alice", "bob")):
        reader = self.start_reader()
        return self.start_signed_in(names, shell=True), reader

    def test_names_and_roles_of_the_window_and_the_shell_in_english_and_german(self):
        app, reader = self.start_read_and_signed_in()
        window = reader.window(app)
        self.assertEqual(window.name, "mirel")
        for lang, names in (("en", ["Minimize", "Maximize", "Close", "Account 1", "Account 2", "Close settings"]),
                            ("de", ["Minimieren", "Maximieren", "Schließen", "Konto 1", "Konto 2",
                                    "Einstellungen schließen"])):
            with self.subTest(lang=lang):
                app.eval("mail", "localStorage.setItem('mirel_lang', %s);"
                                 "document.documentElement.setAttribute('lang', %s); return null"
                         % (json.dumps(lang), json.dumps(lang)))
                for name in names[:3]:
                    reader.find(window, role="push button", name=name)
                click(app, "#account-btn")
                menu = reader.find(window, role="menu", id="md-ap")
                items = [(node.role, node.name, "checked" in node.states)
                         for node in reader.find_all(menu, lambda node: node.role.endswith("menu item"))]
                self.assertEqual(items[1:3], [("radio menu item", names[3], False), ("radio menu item", names[4], True)])
                click(app, "#account-btn")
                click(app, "#md-settings-entry")
                dialog = reader.find(window, role="dialog")
                self.assertEqual(dialog.name, app.eval("mail", "return document.getElementById('md-hd-title').textContent"))
                reader.find(dialog, role="push button", name=names[5])
                app.eval("mail", "document.getElementById('md-close-set').click(); return null")

    def press(self, keyboard, reader, key, predicate, message):
        """Presses a key and waits until the focus lands on an object the predicate accepts."""
        keyboard.press(key)
        return reader.wait_for_focus(predicate, message=f"{message} after {key}")

    def test_the_pickers_keyboard_path(self):
        app, reader = self.start_read_and_signed_in()
        keyboard = self.open_keyboard()
        reader.window(app)
        focus_page(self, app)
        app.eval("mail", "document.getElementById('account-btn').focus(); return null")
        anchor = reader.wait_for_focus(lambda node: node.id == "account-btn", message="the picker's anchor")
        self.assertIn("has-popup", anchor.states)

        # Enter opens the menu on the first account; the arrows walk the items and wrap, each
        # account followed by its remove button, the active one by none.
        path = [("Return", "radio menu item", "Account 1"), ("Down", "menu item", "Remove Account 1"),
                ("Down", "radio menu item", "Account 2"), ("Down", "menu item", "Add another account"),
                ("Down", "menu item", "Show names"), ("Up", "menu item", "Add another account"),
                ("Home", "menu item", "Show names")]
        for key, role, name in path:
            node = self.press(keyboard, reader, key, lambda node, n=name: node.name == n, name)
            self.assertEqual(node.role, role, name)
        self.assertTrue(app.eval("mail", "return document.getElementById('md-ap').classList.contains('md-show')"))
        self.assertEqual(app.eval("mail", "return document.getElementById('account-btn').getAttribute('aria-expanded')"),
                         "true")

        # Space on the names button shows the names: the items are named by their addresses.
        keyboard.press("space")
        host = app.eval("mail", "return location.hostname")
        driver.wait_until(lambda: reader.find_all(reader.window(app), lambda node: node.name == "alice@" + host),
                          message="the account named by its address")
        self.press(keyboard, reader, "Down", lambda node: node.name == "alice@" + host, "the first account")

        # Escape closes the menu and gives the focus back to the anchor.
        self.press(keyboard, reader, "Escape", lambda node: node.id == "account-btn", "the anchor")
        self.assertFalse(app.eval("mail", "return document.getElementById('md-ap').classList.contains('md-show')"))
        self.assertEqual(app.eval("mail", "return document.getElementById('account-btn').getAttribute('aria-expanded')"),
                         "false")

        # Tab goes on in document order to the title bar's buttons.
        for _ in range(80):
            node = self.press(keyboard, reader, "Tab", lambda node: True, "the next control")
            if node.name == "Minimize":
                break
        self.assertEqual(node.role, "push button")
        self.press(keyboard, reader, "Tab", lambda node: node.name == "Maximize", "the maximise button")

    def test_the_overlays_keyboard_path_and_a_switch_that_flips_back(self):
        # A file where the autostart folder belongs: the desktop refuses launch at login.
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "autostart"), "w") as f:
            f.write("not a folder")
        app, reader = self.start_read_and_signed_in(["alice"])
        keyboard = self.open_keyboard()
        reader.window(app)
        focus_page(self, app)
        app.eval("mail", "document.getElementById('md-settings-entry').focus(); return null")
        reader.wait_for_focus(lambda node: node.name == "App Settings", message="the settings entry")

        # Enter opens the dialog with the focus on its close button.
        close = self.press(keyboard, reader, "Return", lambda node: node.name == "Close settings", "the close button")
        self.assertEqual(close.role, "push button")
        driver.wait_until(lambda: app.eval("mail", "return document.getElementById('md-capture').disabled"),
                          message="the loaded settings")

        # Tab goes round the dialog's enabled controls and stays inside it.
        expected = ["Lock when closed to tray", "Forget me on quit", "Launch at login", "Start hidden in the tray",
                    "Keep in the tray on close", "Desktop notifications", "Send", "Open", "Sign out", "Wipe",
                    "Delete", "Close settings"]
        seen = []
        for name in expected:
            node = self.press(keyboard, reader, "Tab", lambda node, n=name: node.name == n, name)
            seen.append((node.name, node.role, "checked" in node.states))
        self.assertEqual(seen[2], ("Launch at login", "toggle button", False))
        self.assertEqual(seen[0], ("Lock when closed to tray", "toggle button", True))
        keyboard.key("Shift_L", True)
        try:
            self.press(keyboard, reader, "Tab", lambda node: node.name == "Delete", "the last control")
        finally:
            keyboard.key("Shift_L", False)

        # Space on launch at login: the desktop refuses, the switch flips back and says so.
        app.eval("mail", "document.getElementById('md-autostart').focus(); return null")
        reader.wait_for_focus(lambda node: node.name == "Launch at login", message="the launch at login switch")
        keyboard.press("space")
        reader.wait_for_announcement("Launch at login: Could not change this setting.")
        self.assertFalse(app.eval("mail", "return document.getElementById('md-autostart').checked"))

        # Escape closes the dialog and gives the focus back to the settings entry.
        self.press(keyboard, reader, "Escape", lambda node: node.name == "App Settings", "the settings entry")
        self.assertFalse(app.eval("mail", "return document.getElementById('md-ov').classList.contains('md-show')"))

    def test_a_sign_in_error_is_heard_through_the_live_region(self):
        reader = self.start_reader()
        app = self.start_signed_out()
        reader.window(app)
        keyboard = self.open_keyboard()
        focus_page(self, app, "auth")
        app.eval("auth", "document.getElementById('login-user').value = 'nobody';"
                         "document.getElementById('login-pass').value = 'wrong password';"
                         "document.getElementById('login-pass').focus(); return null")
        reader.wait_for_focus(lambda node: node.role == "password text", message="the password field")
        keyboard.press("Return")
        reader.wait_for_announcement("Invalid username or password.")


class ContrastTests(MirelTestCase):
    def test_the_shells_colours_meet_the_minimum_contrast_in_both_themes_but_the_known_few(self):
        # The focus outlines are drawn only in a focused page.
        WindowManager.start(self.session)
        app = self.start_signed_in(["alice", "bob"], shell=True)
        focus_page(self, app)
        click(app, "#account-btn")
        driver.wait_until(lambda: app.eval("mail", "return !!document.querySelector('.md-ap-rm')"),
                          message="the picker's rows")
        click(app, "#md-settings-entry")
        # The colours are read at rest: no transition may be under way when the theme changes.
        app.eval("mail", "const style = document.createElement('style');"
                         "style.textContent = '#md-tb *, #md-ap *, #md-ov *, #md-ov *::before {transition: none !important}';"
                         "document.head.appendChild(style); return null")
        found, report = {}, []
        for theme in ("dark", "light"):
            app.eval("mail", "document.documentElement.classList.toggle('light', %s); return null"
                     % json.dumps(theme == "light"))
            for entry in app.eval("mail", COLOURS):
                value = ratio(entry["fg"], entry["bg"])
                report.append(f"{theme} {entry['label']}: {value:.2f}")
                if value < (4.5 if entry["kind"] == "text" else 3.0):
                    found[(theme, entry["label"])] = round(value, 1)
        self.assertEqual(found, SHORTFALLS, "\n".join(report))


if __name__ == "__main__":
    unittest.main()
