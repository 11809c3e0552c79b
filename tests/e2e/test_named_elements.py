"""Named elements of the mail page's markup in the real engine: each shadows the document's member
of its name (an <img name="dispatchEvent"> is document.dispatchEvent), and a form's controls
shadow the form's own members. Neither the page bridge nor the mail page's shell is disturbed:
replies arrive, and the title bar, account picker and settings overlay are built and work."""

import json

from driver import wait_until
from fixtures import MirelTestCase, wait_for_shell
from mail_shell import OtherMailSite
from windowing import WindowManager

# Members of the document that the bridge or the shell uses, each shadowed by an element of the
# served markup.
SHADOWED = [("img", "dispatchEvent"), ("form", "addEventListener"), ("img", "getElementById"),
            ("form", "createElement"), ("img", "createElementNS"), ("form", "querySelector"),
            ("img", "querySelectorAll"), ("form", "createTreeWalker"), ("img", "body"), ("form", "head"),
            ("img", "documentElement")]
# A form that the avatar search meets first ("avatar" is in its class), whose controls are named
# after the members the shell calls on the page's elements.
AVATAR_FORM = ('<form class="AvatarUpload" hidden><input name="closest"><input name="getBoundingClientRect">'
               '<input name="style"><input name="addEventListener"></form>')
MARKUP = "".join('<%s name="%s" hidden>%s' % (tag, name, "</form>" if tag == "form" else "")
                 for tag, name in SHADOWED) + AVATAR_FORM

# The tests' own scripts reach the page's nodes through the prototype too.
FIND = "const find = (selector) => Document.prototype.querySelector.call(document, selector);\n"
READY = FIND + """
return !!(find('#md-tb') && find('#md-settings-entry') && find('.UserAvatar-root').style.cursor === 'pointer');"""


def click(app, selector):
    app.eval("mail", FIND + "find(%s).click(); return null" % json.dumps(selector))


class NamedElementTests(MirelTestCase):
    # A tray that can bring the window back, so that closing hides it.
    tray_watcher = True

    def open_page(self):
        """Signs alice in, opens the page of named elements and checks that they shadow."""
        app = self.start_signed_in(shell=True)
        OtherMailSite(self, markup=MARKUP).open_in(app)
        shadows = app.eval("mail", FIND + """
            const names = %s, form = find('.AvatarUpload');
            return [names.filter((name) => document[name].name !== name),
                    ['closest', 'getBoundingClientRect', 'style', 'addEventListener'].filter(
                      (name) => !(form[name] instanceof HTMLInputElement))];""" % json.dumps(
            [name for _, name in SHADOWED]))
        self.assertEqual(shadows, [[], []], "members the markup does not shadow")
        return app

    def test_the_bridge_answers_on_a_page_whose_markup_shadows_the_documents_members(self):
        app = self.open_page()
        self.assertEqual(app.invoke("mail", "get_settings")["ok"]["notifications"], True)
        self.assertEqual(app.invoke("mail", "set_flag", {"key": "notifications", "value": False}), {"ok": None})
        self.assertEqual(app.invoke("mail", "get_settings")["ok"]["notifications"], False)
        self.assertEqual(app.invoke("mail", "Get_Settings"), {"error": "Command Get_Settings not allowed by ACL"})

    def test_the_title_bar_picker_and_overlay_are_built_and_work(self):
        WindowManager.start(self.session)
        app = self.open_page()
        wait_for_shell(app, READY)
        # Built once, in the document's own head and body.
        self.assertEqual(app.eval("mail", FIND + """
            const body = Object.getOwnPropertyDescriptor(Document.prototype, 'body').get.call(document);
            const ids = Array.from(Document.prototype.querySelectorAll.call(document, '[id^="md-"]'), (e) => e.id);
            return [find('#md-style').parentNode.tagName, ['#md-tb', '#md-ap', '#md-ov'].map((s) => find(s).parentNode === body),
                    ids.filter((id) => id === 'md-tb').length, ['#md-min', '#md-max', '#md-close'].map((s) => find(s).title)];"""),
            ["HEAD", [True, True, True], 1, ["Minimize", "Maximize", "Close"]])

        # The picker opens from the page's avatar and lists the shell's accounts.
        click(app, ".UserAvatar-root")
        wait_until(lambda: app.eval("mail", FIND + """
            return find('#md-ap').classList.contains('md-show')
                && Array.from(find('#md-ap-list').querySelectorAll('.md-ap-name'), (name) => name.textContent)""")
                   == ["alice@127.0.0.1"],
                   message="the picker's rows")
        click(app, "#md-tb")
        self.assertFalse(app.eval("mail", FIND + "return find('#md-ap').classList.contains('md-show')"))

        # The overlay opens from the settings entry and shows the settings.
        click(app, "#md-settings-entry")
        wait_until(lambda: app.eval("mail", FIND + "return find('#md-ov').classList.contains('md-show')"
                                                   " && find('#md-notif').checked"),
                   message="the overlay with the settings")
        app.eval("mail", FIND + "find('#md-ov').dispatchEvent(new KeyboardEvent('keydown',"
                                " {key: 'Escape', bubbles: true})); return null")
        self.assertFalse(app.eval("mail", FIND + "return find('#md-ov').classList.contains('md-show')"))

        # The bar drives the window.
        drags = len([line for line in self.log_lines() if line.startswith("win_start_drag: ")])
        app.eval("mail", FIND + "find('#md-drag').dispatchEvent(new MouseEvent('mousedown',"
                                " {bubbles: true, button: 0})); return null")
        wait_until(lambda: len([line for line in self.log_lines() if line.startswith("win_start_drag: ")]) > drags,
                   message="the bar's drag to reach the shell")
        click(app, "#md-max")
        wait_until(lambda: app.window()["maximized"], message="the window to maximise")
        click(app, "#md-min")
        wait_until(lambda: app.window()["minimized"], message="the window to minimise")
        app.window_action("present")
        wait_until(lambda: not app.window()["minimized"], message="the window to come back")
        click(app, "#md-close")
        app.wait_for_view("auth", timeout=30)
        self.assertFalse(app.window()["visible"])


if __name__ == "__main__":
    import unittest
    unittest.main()
