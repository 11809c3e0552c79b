"""The mail page's "App Settings" overlay and the shell's string tables in the real program: the
entry after "Support", switches that change settings.json at once, the capture switch this
platform cannot honour, launch at login refused, the two-step Wipe and Delete, Escape, and texts
that follow the page's language, where a stored choice wins."""

import json
import os
import unittest

from driver import wait_until
from fixtures import MirelTestCase
from mail_shell import click

SWITCHES = """
return Object.fromEntries([...document.querySelectorAll('#md-ov input.md-sw')].map((input) => [input.id, input.checked]));
"""
TOOLTIPS = "return ['md-min', 'md-max', 'md-close'].map((id) => document.getElementById(id).title)"


def overlay_shown(app):
    return app.eval("mail", "return document.getElementById('md-ov').classList.contains('md-show')")


def row_texts(app, control):
    return app.eval("mail", "const text = document.getElementById(%s).closest('.md-row').querySelector('.md-rt');"
                            "return [text.children[0].textContent, text.children[1].textContent]" % json.dumps(control))


def button_state(app, control):
    return app.eval("mail", "const b = document.getElementById(%s); return [b.textContent, b.dataset.armed]"
                    % json.dumps(control))


def set_lang(app, lang=None, stored=False):
    """Sets the root's lang attribute as the mail application would, and the stored choice: a
    code, None to remove it, False to leave it as it is."""
    app.eval("mail", """
        const stored = %s, lang = %s;
        if (stored === null) localStorage.removeItem('mirel_lang'); else if (stored !== undefined) localStorage.setItem('mirel_lang', stored);
        if (lang !== undefined) document.documentElement.setAttribute('lang', lang);
        return null;""" % (json.dumps(stored) if stored is not False else "undefined",
                           json.dumps(lang) if lang is not None else "undefined"))


class OverlayTests(MirelTestCase):
    def settings(self):
        return json.loads(self.read_data_file("settings.json"))

    def test_the_entry_opens_the_overlay_and_each_switch_changes_the_settings(self):
        app = self.start_signed_in(shell=True)
        entry = app.eval("mail", """
            const entry = document.getElementById('md-settings-entry');
            return [entry.previousElementSibling.getAttribute('href'), entry.getAttribute('href'),
                    entry.hasAttribute('aria-current'), entry.className, entry.textContent.trim(),
                    entry.querySelectorAll('svg circle[r="3"]').length, entry.querySelectorAll('svg path').length];""")
        self.assertEqual(entry, ["#support", "#", False, "nav-item", "App Settings", 1, 1])

        click(app, "#md-settings-entry")
        self.assertTrue(overlay_shown(app))
        self.assertEqual(app.eval("mail", "return location.hash"), "")
        wait_until(lambda: app.eval("mail", "return document.getElementById('md-capture').disabled"),
                   message="the capture switch to be disabled")
        self.assertEqual(app.eval("mail", SWITCHES), {
            "md-capture": False, "md-lock": True, "md-clear": False, "md-autostart": False, "md-hidden": False,
            "md-tray": True, "md-notif": True})
        self.assertEqual(row_texts(app, "md-capture"),
                         ["Screen capture protection", "Available on Windows. Saved here, enforced there."])
        self.assertEqual(row_texts(app, "md-autostart"), ["Launch at login", "Start mirel when you sign in."])
        self.assertEqual(app.eval("mail", "return [...document.querySelectorAll('#md-ov .md-gl')].map((g) => g.textContent)"),
                         ["Security", "Startup", "Window and notifications", "Data and session", "Danger zone"])

        # A click on the disabled capture switch changes nothing.
        click(app, "#md-capture")
        self.assertFalse(os.path.exists(self.data_path("settings.json")))
        cases = [("md-lock", "lock_on_close", False), ("md-clear", "clear_session_on_quit", True),
                 ("md-hidden", "start_hidden", True), ("md-tray", "close_to_tray", False),
                 ("md-notif", "notifications", False), ("md-autostart", "autostart", True)]
        for control, member, value in cases:
            with self.subTest(control):
                click(app, "#" + control)
                wait_until(lambda: os.path.exists(self.data_path("settings.json")) and self.settings()[member] == value,
                           message=f"{member} to become {value}")
        self.assertEqual(self.settings()["screen_capture_block"], False)
        entry_file = os.path.join(self.env["XDG_CONFIG_HOME"], "autostart", "com.mirelmail.Desktop.desktop")
        self.assertTrue(os.path.exists(entry_file))

        # Each opening reads the settings again.
        click(app, "#md-close-set")
        self.assertFalse(overlay_shown(app))
        app.invoke("mail", "set_flag", {"key": "notifications", "value": True})
        click(app, "#md-settings-entry")
        wait_until(lambda: app.eval("mail", "return document.getElementById('md-notif').checked"),
                   message="the reloaded notifications switch")

        opened = len(self.opened())
        click(app, "#md-folder")
        wait_until(lambda: len(self.opened()) == opened + 1, message="the data folder to open")
        self.assertIn(self.local_data_folder, self.opened()[-1])

        # Escape that reaches the document from the application's own content closes it.
        escape = ("document.getElementById('search').dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape',"
                  " bubbles: true})); return null")
        app.eval("mail", escape)
        self.assertFalse(overlay_shown(app))
        app.eval("mail", escape)
        self.assertFalse(overlay_shown(app))

    def test_launch_at_login_flips_back_when_the_desktop_refuses(self):
        # A file where the autostart folder belongs: the entry cannot be written.
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "autostart"), "w") as f:
            f.write("not a folder")
        app = self.start_signed_in(shell=True)
        click(app, "#md-settings-entry")
        wait_until(lambda: app.eval("mail", "return document.getElementById('md-capture').disabled"),
                   message="the loaded settings")
        click(app, "#md-autostart")
        wait_until(lambda: not app.eval("mail", "return document.getElementById('md-autostart').checked"),
                   message="the switch to flip back")
        self.assertEqual(app.invoke("mail", "get_settings")["ok"]["autostart"], False)

    def test_wipe_and_delete_ask_twice_within_four_seconds(self):
        app = self.start_signed_in(shell=True)
        click(app, "#md-settings-entry")
        self.assertEqual(button_state(app, "md-wipe"), ["Wipe", ""])
        click(app, "#md-delete")
        click(app, "#md-wipe")
        self.assertEqual(button_state(app, "md-delete"), ["Confirm delete", "1"])
        self.assertEqual(button_state(app, "md-wipe"), ["Confirm", "1"])
        wait_until(lambda: button_state(app, "md-wipe") == ["Wipe", ""], 6, message="the wipe button to disarm")
        wait_until(lambda: button_state(app, "md-delete") == ["Delete", ""], 6, message="the delete button to disarm")
        self.assertEqual(app.process.poll(), None)

        click(app, "#md-wipe")
        self.assertEqual(button_state(app, "md-wipe"), ["Confirm", "1"])
        try:
            app.eval("mail", "setTimeout(() => document.getElementById('md-wipe').click(), 0); return null")
        except ConnectionError:
            pass
        self.assertEqual(app.wait_exit(), 0)
        restarted = self.attach_restarted_app(app)
        restarted.wait_for_view("auth", timeout=30)
        self.assertFalse(os.path.exists(self.data_path("accounts.bin")))


class LanguageTests(MirelTestCase):
    def test_texts_follow_the_page_language_and_the_stored_choice_wins(self):
        app = self.start_signed_in(shell=True)
        self.assertEqual(app.eval("mail", TOOLTIPS), ["Minimize", "Maximize", "Close"])
        cases = [
            ({"lang": "de", "stored": None}, ["Minimieren", "Maximieren", "Schließen"], "App-Einstellungen", "Konten"),
            ({"lang": "pt-BR"}, ["Minimize", "Maximize", "Close"], "App Settings", "Accounts"),
            ({"lang": "pl"}, ["Minimize", "Maximize", "Close"], "App Settings", "Accounts"),
            ({"lang": "PT"}, ["Minimizar", "Maximizar", "Fechar"], "Configurações do app", "Contas"),
            ({"lang": "de", "stored": "fr"}, ["Réduire", "Agrandir", "Fermer"], "Paramètres de l'app", "Comptes"),
            ({"lang": "ja"}, ["Réduire", "Agrandir", "Fermer"], "Paramètres de l'app", "Comptes"),
        ]
        for change, tooltips, entry, heading in cases:
            with self.subTest(change):
                set_lang(app, change["lang"], change.get("stored", False))
                self.assertEqual(app.eval("mail", TOOLTIPS), tooltips)
                self.assertEqual(app.eval("mail", "return [document.getElementById('md-settings-entry').textContent.trim(),"
                                                  " document.querySelector('.md-ap-hd span').textContent]"), [entry, heading])

        # A change of the stored choice alone reaches the overlay when it next opens.
        set_lang(app, stored="ja")
        self.assertEqual(app.eval("mail", TOOLTIPS)[0], "Réduire")
        click(app, "#md-settings-entry")
        self.assertEqual(app.eval("mail", "return document.getElementById('md-hd-title').textContent"), "アプリ設定")
        self.assertEqual(button_state(app, "md-wipe"), ["消去", ""])

        # While armed, the wipe button keeps its label over a language change. It stays armed for
        # 4 s, so the click, the change and the reads are one script: a busy machine must not let
        # that time run out between them.
        self.assertEqual(app.eval("mail", """
            const state = (id) => { const b = document.getElementById(id); return [b.textContent, b.dataset.armed]; };
            const title = document.getElementById('md-hd-title');
            document.getElementById('md-wipe').click();
            const armed = state('md-wipe');
            localStorage.removeItem('mirel_lang');
            document.documentElement.setAttribute('lang', 'de');
            for (let i = 0; i < 100 && title.textContent !== 'App-Einstellungen'; ++i)
              await new Promise((resolve) => setTimeout(resolve, 10));
            return [armed, title.textContent, state('md-wipe'), state('md-delete')];"""),
            [["確認", "1"], "App-Einstellungen", ["確認", "1"], ["Löschen", ""]])
        wait_until(lambda: button_state(app, "md-wipe") == ["Zurücksetzen", ""], 6, message="the disarmed label")

        # The mail application's own language choice sets both the attribute and the stored code.
        app.eval("mail", "const select = document.getElementById('lang-select'); select.value = 'ko';"
                         " select.dispatchEvent(new Event('change')); return null")
        self.assertEqual(app.eval("mail", TOOLTIPS), ["최소화", "최대화", "닫기"])
        self.assertEqual(app.eval("mail", "return document.getElementById('md-hd-title').textContent"), "앱 설정")


if __name__ == "__main__":
    unittest.main()
