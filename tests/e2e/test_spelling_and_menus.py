"""Spelling and context menus in the real engine. The menu that the program hands back to the
engine is read through the test control socket before it shows; an entry is chosen with the
keyboard in the shown menu, as a user would."""

import base64
import json
import os

import driver
from driver import wait_until
from fixtures import MirelTestCase, probe_element_script

# The user's locale names one language with a dictionary and one without.
LOCALE = {"LANGUAGE": "en_US:fr_FR"}

# An element of the given markup at a fixed place of the page, above everything; it replaces the
# one added before.
ADD_ELEMENT = probe_element_script("font:28px monospace;padding:0;margin:0;border:0;background:#fff;color:#000")

# A one-pixel image, shown large.
PIXEL = "data:image/png;base64," + base64.b64encode(bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c6360f8cfc0f01f0005000201a2a0b6"
    "0f0000000049454e44ae426082")).decode()

EDITING = ["cut", "copy", "paste"]


class MenuCase(MirelTestCase):
    view = "mail"

    def setUp(self):
        super().setUp()
        self.pointer = self.open_pointer()
        self.keyboard = self.open_keyboard()

    def add(self, markup):
        self.app.eval(self.view, ADD_ELEMENT % json.dumps(markup))

    def screen_point(self, x, y):
        window = self.app.window()
        return window["x"] + x, window["y"] + y

    def word_point(self, index):
        """The middle of the field's `index`-th character cell (28 px monospace from the left)."""
        width = self.app.eval(self.view, """
            const c = document.createElement('canvas').getContext('2d');
            c.font = '28px monospace';
            return c.measureText('m').width;""")
        return 40 + width * (index + 0.5), 140 + 20

    def menu_at(self, x, y):
        """Right-clicks the view at (x, y) and returns the actions and labels of the menu the
        program kept, or [] when it kept none; the menu stays open when it has entries."""
        before = self.app.call("context_menu", view=self.view)["serial"]
        self.pointer.click(*self.screen_point(x, y), number=3)
        wait_until(lambda: self.app.call("context_menu", view=self.view)["serial"] > before,
                   message="the engine's context menu")
        entries = self.app.call("context_menu", view=self.view)["entries"]
        if entries:
            wait_until(lambda: self.app.call("menu_open"), message="the menu to show")
            # Away from the menu, so that only the keyboard picks its entries.
            self.pointer.move(*self.screen_point(700, 500))
        return entries

    def close_menu(self):
        self.keyboard.press("Escape")
        wait_until(lambda: not self.app.call("menu_open"), message="the menu to close")

    def choose(self, index):
        """Chooses the `index`-th entry of the open menu with the keyboard (the entries before it
        must be ones a user can choose)."""
        for _ in range(index + 1):
            self.keyboard.press("Down")
        self.keyboard.press("Return")
        wait_until(lambda: not self.app.call("menu_open"), message="the menu to close")

    @staticmethod
    def actions(entries):
        return [entry["action"] for entry in entries]

    def assert_editing_only(self, entries):
        actions = self.actions(entries)
        for action in EDITING:
            self.assertIn(action, actions)
        self.assertFalse({"spelling-guess", "no-guesses-found", "ignore-spelling", "learn-spelling"} & set(actions))


class MailSpellingTests(MenuCase):
    def setUp(self):
        super().setUp()
        self.app = self.start_signed_in(env=LOCALE)
        wait_until(lambda: self.app.window()["visible"], message="the window")

    def languages(self):
        return self.app.call("spelling_languages")

    def type_into_field(self, *words):
        """Types the words, separated by spaces, into a new field as the user would."""
        self.add("<textarea></textarea>")
        self.pointer.click(*self.screen_point(300, 200))
        wait_until(lambda: self.app.eval("mail", "return document.activeElement?.id") == "probe",
                   message="the focused field")
        for index, word in enumerate(words):
            if index:
                self.keyboard.press("space")
            self.keyboard.type(word)
        wait_until(lambda: self.app.eval("mail", "return probe.value") == " ".join(words), message="the typed text")

    def test_the_dictionaries_load_with_the_first_field_that_takes_words(self):
        # A focus's message reaches the program before the answer of the script that focused.
        for markup in ('<button>x</button>', '<input type="password">', '<input type="checkbox">',
                       '<div tabindex="0">x</div>'):
            self.add(markup)
            self.assertTrue(self.app.eval("mail", "probe.focus(); return document.activeElement === probe"), markup)
            self.assertEqual(self.languages(), [], "no dictionary after focusing " + markup)

        # Editable content in a frame of the page, as a mail editor may be.
        self.add('<iframe srcdoc="<body contenteditable>text</body>"></iframe>')
        wait_until(lambda: self.app.eval("mail", "return probe.contentDocument?.readyState === 'complete'"
                                                 " && !!probe.contentDocument.body?.isContentEditable"),
                   message="the frame's own document")
        self.app.eval("mail", "probe.contentDocument.body.focus(); return null")
        wait_until(lambda: self.languages() == ["en_US"], message=lambda: f"the dictionary ({self.languages()})")

    def test_an_editor_in_a_shadow_root_loads_the_dictionaries(self):
        # An open shadow root's field is seen as it gets the focus.
        self.add("<div></div>")
        self.app.eval("mail", """
            const area = document.createElement('textarea');
            probe.attachShadow({ mode: 'open' }).append(area);
            area.focus();
            return null""")
        wait_until(lambda: self.languages() == ["en_US"], message=lambda: f"the dictionary ({self.languages()})")

    def test_typing_in_a_closed_shadow_root_loads_the_dictionaries(self):
        # A closed one hides its field from the focus; the editing itself tells.
        self.add("<div></div>")
        self.app.eval("mail", """
            const area = document.createElement('textarea');
            area.style.cssText = 'width:500px;height:80px;font:28px monospace';
            probe.attachShadow({ mode: 'closed' }).append(area);
            return null""")
        self.pointer.click(*self.screen_point(300, 180))
        self.assertEqual(self.languages(), [])
        self.keyboard.type("helo")
        wait_until(lambda: self.languages() == ["en_US"], message=lambda: f"the dictionary ({self.languages()})")

    def test_a_misspelt_word_offers_suggestions_and_ignore_and_a_chosen_one_replaces_it(self):
        self.type_into_field("helo", "world")
        self.assertEqual(self.languages(), ["en_US"])

        entries = self.menu_at(*self.word_point(1))
        actions = self.actions(entries)
        guesses = [entry["label"] for entry in entries if entry["action"] == "spelling-guess"]
        self.assertIn("hello", guesses)
        self.assertEqual(actions[:len(guesses)], ["spelling-guess"] * len(guesses), "suggestions come first")
        self.assertIn("ignore-spelling", actions)
        for action in EDITING + ["select-all", "insert-emoji"]:
            self.assertIn(action, actions)
        for action in ("learn-spelling", "delete", "unicode", "input-methods", "inspect-element", "reload"):
            self.assertNotIn(action, actions)
        self.choose(guesses.index("hello"))
        wait_until(lambda: self.app.eval("mail", "return probe.value") == "hello world",
                   message="the word replaced by the suggestion")

        entries = self.menu_at(*self.word_point(8))
        self.close_menu()
        self.assert_editing_only(entries)

    def test_an_ignored_word_stays_ignored_when_the_page_loads_again(self):
        self.type_into_field("helo", "world")
        entries = self.menu_at(*self.word_point(1))
        self.choose(self.actions(entries).index("ignore-spelling"))
        entries = self.menu_at(*self.word_point(1))
        self.close_menu()
        self.assert_editing_only(entries)

        # A new document of the mail page states its language again, which names the same
        # dictionaries.
        self.app.eval("mail", "window.beforeReload = true; location.reload(); return null")
        wait_until(lambda: self.app.eval(
            "mail", "return !window.beforeReload && document.readyState === 'complete'"),
            message="the mail page loaded again")
        self.assertEqual(self.languages(), ["en_US"])
        self.type_into_field("helo", "wrold")
        entries = self.menu_at(*self.word_point(1))
        self.close_menu()
        self.assert_editing_only(entries)
        entries = self.menu_at(*self.word_point(7))
        self.close_menu()
        self.assertIn("world", [entry["label"] for entry in entries if entry["action"] == "spelling-guess"])

    def test_the_pages_german_brings_the_german_dictionary_and_its_change_is_followed(self):
        self.add("<textarea>Hallo Wetl</textarea>")
        self.app.eval("mail", "probe.focus(); document.documentElement.lang = 'de'; return null")
        wait_until(lambda: self.languages() == ["en_US", "de_DE"], message="the German dictionary")

        entries = self.menu_at(*self.word_point(7))
        self.close_menu()
        self.assertIn("Welt", [entry["label"] for entry in entries if entry["action"] == "spelling-guess"])
        entries = self.menu_at(*self.word_point(1))
        self.close_menu()
        self.assert_editing_only(entries)

        self.app.eval("mail", "document.documentElement.lang = 'en'; return null")
        wait_until(lambda: self.languages() == ["en_US"], message="German dropped again")
        entries = self.menu_at(*self.word_point(1))
        self.close_menu()
        self.assertIn("spelling-guess", self.actions(entries), "Hallo is no English word")

    def test_fields_marked_spellcheck_false_and_password_fields_are_not_checked(self):
        for markup in ('<textarea spellcheck="false">helo wrold</textarea>',
                       '<div contenteditable spellcheck="false">helo wrold</div>',
                       '<input type="password" value="helo">'):
            with self.subTest(markup=markup):
                self.add(markup)
                entries = self.menu_at(*self.word_point(1))
                self.close_menu()
                self.assertFalse({"spelling-guess", "no-guesses-found", "ignore-spelling"} & set(self.actions(entries)))


class MailMenuTests(MenuCase):
    def setUp(self):
        super().setUp()
        self.app = self.start_signed_in()
        wait_until(lambda: self.app.window()["visible"], message="the window")
        self.app.call("save_chooser", mode="record")

    def test_an_empty_area_opens_no_menu_and_a_selection_offers_copy(self):
        self.add("<div></div>")
        self.assertEqual(self.menu_at(300, 180), [])
        self.assertFalse(self.app.call("menu_open"))

        self.add("<p>some words of a mail</p>")
        self.app.eval("mail", "getSelection().selectAllChildren(probe); return null")
        entries = self.menu_at(*self.word_point(2))
        self.close_menu()
        self.assertEqual(self.actions(entries), ["copy"])

    def test_a_link_offers_open_and_copy_and_open_follows_the_navigation_rule(self):
        outside = "https://127.0.0.2:19999/from-the-menu"
        self.add('<a href="%s">a link to another site</a>' % outside)
        entries = self.menu_at(*self.word_point(2))
        self.assertEqual(self.actions(entries), ["mirel.open-link", "copy-link-to-clipboard"])
        self.assertTrue(entries[0]["label"])
        self.choose(0)
        wait_until(lambda: self.opened() == [outside], message="the link to open in the default browser")
        self.assertTrue(self.app.view_address("mail").endswith("/inbox.html"))

    def test_an_image_offers_copy_and_save_and_save_asks_the_chooser(self):
        self.add('<img src="%s">' % PIXEL)
        entries = self.menu_at(300, 180)
        self.assertEqual(self.actions(entries), ["mirel.save-image", "copy-image-to-clipboard"])
        self.choose(0)
        wait_until(lambda: len(self.app.call("save_chooser_requests")) == 1, message="the save chooser")


class LocalPageMenuTests(MenuCase):
    view = "auth"

    def setUp(self):
        super().setUp()
        self.start_service()
        self.app = self.start_app(env=LOCALE)
        self.app.wait_for_view("auth", timeout=40)
        wait_until(lambda: self.app.window()["visible"], message="the window")

    def test_the_sign_in_page_has_editing_entries_in_fields_and_no_spelling_and_nothing_elsewhere(self):
        self.add("<textarea>helo wrold</textarea>")
        entries = self.menu_at(*self.word_point(1))
        self.close_menu()
        self.assert_editing_only(entries)

        self.add("<input value='helo wrold'>")
        entries = self.menu_at(*self.word_point(1))
        self.close_menu()
        self.assert_editing_only(entries)

        self.add("<p>helo wrold</p>")
        self.app.eval("auth", "getSelection().selectAllChildren(probe); return null")
        self.assertEqual(self.menu_at(*self.word_point(1)), [])
        self.add('<a href="https://127.0.0.2:19999/">a link</a>')
        self.assertEqual(self.menu_at(*self.word_point(1)), [])


if __name__ == "__main__":
    import unittest
    unittest.main()
