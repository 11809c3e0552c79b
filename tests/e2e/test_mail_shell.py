"""The mail page's shell in the real program: built once per document, its title bar driving the
window, and the account picker on the reference service's mail page and on a page of other
markup: placement, colours, pictures, switching, removing, adding and hidden names."""

import json
import ssl
import unittest
import urllib.request

import driver
from driver import wait_until
from fixtures import MirelTestCase, account_session, registration, login_hash, wait_for_shell
from mail_shell import (OtherMailSite, click, picker_rows, picker_shown, rerun_shell_script, screen_point,
                        wait_for_rows)
from windowing import WindowManager

PALETTE = {"#7c6adf": "rgb(124, 106, 223)", "#4f8fdb": "rgb(79, 143, 219)", "#3fa872": "rgb(63, 168, 114)",
           "#d0904a": "rgb(208, 144, 74)", "#c9587a": "rgb(201, 88, 122)", "#5cb0b0": "rgb(92, 176, 176)"}
JPEG = ("data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAYEBQYFBAYGBQYHBwYIChAKCgkJChQODwwQFxQYGBcUFhYaHSUf"
        "GhsjHBYWICwgIyYnKSopGR8tMC0oMCUoKSj/2wBDAQcHBwoIChMKChMoGhYaKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgo"
        "KCgoKCgoKCgoKCj/wAARCAAIAAgDASIAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAb/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/8QAFAEB"
        "AAAAAAAAAAAAAAAAAAAABv/EABQRAQAAAAAAAAAAAAAAAAAAAAD/2gAMAwEAAhEDEQA/AKQAKK3/2Q==")
PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="
DOMAIN = "@127.0.0.1"
SNAPSHOT = """
return {elements: document.getElementsByTagName('*').length, styles: document.querySelectorAll('style').length,
        ids: [...document.querySelectorAll('[id^="md-"]')].map((element) => element.id)};
"""


def service_call(path, body):
    """POSTs JSON to the reference service, trusting its development certificate."""
    context = ssl.create_default_context(cafile=driver.DEVCERT)
    request = urllib.request.Request(driver.SERVICE_ORIGIN + path, json.dumps(body).encode(),
                                     {"Content-Type": "application/json"})
    with urllib.request.urlopen(request, context=context, timeout=30) as answer:
        return json.loads(answer.read())


def registered_session(name, picture=None):
    """Registers `name` at the reference service and logs in: the hand-off of a real session."""
    body = registration(name)
    body["pfp"] = picture
    service_call("/api/register", body)
    token = service_call("/api/login", {"username": name, "password_hash": login_hash(name)})["session_token"]
    return account_session(name, token)


class TitleBarTests(MirelTestCase):
    # A tray that can bring the window back, so that closing hides it.
    tray_watcher = True
    def test_the_script_builds_once_and_the_bar_drives_the_window(self):
        WindowManager.start(self.session)
        pointer = self.open_pointer()
        app = self.start_signed_in(shell=True)
        wait_until(lambda: app.window()["visible"], message="the window")

        before = app.eval("mail", SNAPSHOT)
        self.assertEqual(before["ids"][:3], ["md-style", "md-settings-entry", "md-tb"])
        rerun_shell_script(app)
        self.assertEqual(app.eval("mail", SNAPSHOT), before)
        # The application starts below the bar.
        self.assertEqual(app.eval("mail", "return [document.getElementById('md-tb').getBoundingClientRect().height,"
                                          " document.querySelector('.app').getBoundingClientRect().top]"), [42, 42])
        self.assertEqual(app.eval("mail", "return ['md-min', 'md-max', 'md-close'].map((id) =>"
                                          " document.getElementById(id).title)"), ["Minimize", "Maximize", "Close"])

        click(app, "#md-max")
        wait_until(lambda: app.window()["maximized"], message="the window to maximise")
        app.eval("mail", "document.querySelector('#md-brand span').dispatchEvent("
                         "new MouseEvent('dblclick', {bubbles: true})); return null")
        wait_until(lambda: not app.window()["maximized"], message="a double click on the brand to restore")
        wait_until(lambda: app.window()["width"] == 1080, message="the restored size")

        # A press of the primary button on the empty part of the bar moves the window.
        start = app.window()
        x, y = screen_point(app, "#md-drag", 0.3)
        pointer.move(x, y)
        pointer.button(True)
        self.wait_for_log("win_start_drag: ok")
        for step in range(1, 5):
            pointer.move(x + 15 * step, y + 10 * step)
        pointer.button(False)
        wait_until(lambda: (app.window()["x"], app.window()["y"]) == (start["x"] + 60, start["y"] + 40),
                   message=lambda: f"the window to follow the pointer (from {start}: {app.window()})")

        click(app, "#md-min")
        wait_until(lambda: app.window()["minimized"], message="the window to minimise")
        app.window_action("present")
        wait_until(lambda: not app.window()["minimized"], message="the window to come back")
        # Closing hides the window; with the default settings the session is locked.
        click(app, "#md-close")
        app.wait_for_view("auth", timeout=30)
        self.assertFalse(app.window()["visible"])


class PickerTests(MirelTestCase):
    def open_picker(self, app, rows):
        click(app, "#account-btn")
        self.assertTrue(picker_shown(app))
        return wait_for_rows(app, rows)

    def test_two_accounts_placement_colours_pictures_and_switching(self):
        self.start_service()
        alice, bob = registered_session("alice", JPEG), registered_session("bob")
        app = self.start_app()
        app.sign_in(alice)
        app.invoke_and_leave("mail", "add_account")
        app.wait_for_view("auth", timeout=30)
        app.invoke_and_leave("auth", "auth_success", bob)
        app.wait_for_view("mail", timeout=30)
        wait_for_shell(app)

        self.open_picker(app, 2)
        rows = wait_until(lambda: picker_rows(app)[0]["picture"] != "none" and picker_rows(app), 10,
                          message="alice's picture")
        self.assertEqual(rows, [
            {"name": "alice" + DOMAIN, "initial": "", "colour": PALETTE["#7c6adf"], "picture": 'url("%s")' % JPEG,
             "active": False, "removable": True},
            {"name": "bob" + DOMAIN, "initial": "B", "colour": PALETTE["#4f8fdb"], "picture": "none",
             "active": True, "removable": False}])
        # Above the anchor by 6 px, on its left edge (to the nearest whole pixel). The picker
        # enters with an animation that starts lower, so its box is measured once that has ended.
        place = app.eval("mail", """
            const element = document.getElementById('md-ap');
            await Promise.all(element.getAnimations().map((animation) => animation.finished));
            const picker = element.getBoundingClientRect();
            const anchor = document.getElementById('account-btn').getBoundingClientRect();
            return [Math.round(picker.left - anchor.left), Math.round(anchor.top - 6 - picker.bottom), picker.width];""")
        self.assertEqual(place, [0, 0, 250])

        # Clicks inside the picker and on the active row keep it open; one elsewhere closes it,
        # and the anchor toggles it.
        click(app, ".md-ap-hd")
        click(app, ".md-ap-row:nth-child(2)")
        self.assertTrue(picker_shown(app))
        click(app, "#reader")
        self.assertFalse(picker_shown(app))
        click(app, "#account-btn")
        self.assertTrue(picker_shown(app))
        click(app, "#account-btn")
        self.assertFalse(picker_shown(app))

        # The picker closes when the switch resolves, before the shell replaces the view; the
        # record of it survives in the origin's storage.
        self.open_picker(app, 2)
        app.eval("mail", """
            const picker = document.getElementById('md-ap');
            new MutationObserver(() => {
              if (!picker.classList.contains('md-show')) localStorage.setItem('test-picker-closed', '1');
            }).observe(picker, {attributes: true});
            // After the answer: the switch replaces this page, and an answer still on its way
            // from a page being replaced is lost.
            setTimeout(() => document.querySelector('.md-ap-row').click(), 0);
            return null;""")
        wait_until(lambda: json.loads(app.eval("mail", "return localStorage.getItem('mirel_user')") or "{}")
                   .get("username") == "alice", 30, message="alice's mail view")
        wait_for_shell(app)
        self.assertEqual(app.eval("mail", "return localStorage.getItem('test-picker-closed')"), "1")
        self.assertEqual(app.invoke("mail", "list_accounts"),
                         {"ok": [{"username": "alice", "active": True}, {"username": "bob", "active": False}]})
        self.assertEqual(self.open_picker(app, 2)[0]["active"], True)

    def test_three_accounts_remove_and_add(self):
        app = self.start_signed_in(["alice", "bob", "carol"], shell=True)
        rows = self.open_picker(app, 3)
        self.assertEqual([(row["name"], row["initial"], row["colour"], row["active"]) for row in rows], [
            ("alice" + DOMAIN, "A", PALETTE["#7c6adf"], False),
            ("bob" + DOMAIN, "B", PALETTE["#4f8fdb"], False),
            ("carol" + DOMAIN, "C", PALETTE["#4f8fdb"], True)])
        self.assertEqual(app.eval("mail", "return [...document.querySelectorAll('.md-ap-rm')].map((b) => b.title)"),
                         ["Remove", "Remove"])

        # Removing asks nothing, renders the shell's new list and keeps the picker open.
        click(app, ".md-ap-row:first-child .md-ap-rm")
        rows = wait_for_rows(app, 2)
        self.assertEqual([(row["name"], row["active"]) for row in rows],
                         [("bob" + DOMAIN, False), ("carol" + DOMAIN, True)])
        self.assertTrue(picker_shown(app))
        self.assertEqual(app.invoke("mail", "list_accounts"),
                         {"ok": [{"username": "bob", "active": False}, {"username": "carol", "active": True}]})
        self.assertEqual(app.view_labels(), ["mail"])

        # The picker closes before the shell replaces the view with the sign-in view.
        self.assertFalse(app.eval("mail", "document.getElementById('md-ap-add').click();"
                                          " return document.getElementById('md-ap').classList.contains('md-show')"))
        app.wait_for_view("auth", timeout=30)
        self.assertEqual(app.invoke("auth", "has_saved_accounts"), {"ok": True})

    def test_names_are_hidden_until_shown_and_the_choice_survives_a_reload(self):
        app = self.start_signed_in(shell=True)
        eye = """
            const picker = document.getElementById('md-ap'), eye = document.getElementById('md-ap-eye');
            return [picker.classList.contains('md-blur'), eye.title, localStorage.getItem('mirel_md_names_hidden'),
                    getComputedStyle(document.querySelector('.md-ap-name')).filter];"""
        self.open_picker(app, 1)
        self.assertEqual(app.eval("mail", eye), [True, "Show names", None, "blur(5px)"])
        click(app, "#md-ap-eye")
        self.assertTrue(picker_shown(app))
        self.assertEqual(app.eval("mail", eye), [False, "Hide names", "0", "none"])
        app.eval("mail", "setTimeout(() => location.reload(), 0); return null")
        wait_until(lambda: app.eval("mail", "return !document.getElementById('md-ap') ||"
                                            " !document.getElementById('md-ap').classList.contains('md-show')",
                                    timeout=5), message="the reload")
        app.wait_for_view("mail")
        wait_for_shell(app)
        self.open_picker(app, 1)
        self.assertEqual(app.eval("mail", eye), [False, "Hide names", "0", "none"])


class OtherMarkupTests(MirelTestCase):
    ready = """
        const avatar = document.querySelector('.UserAvatar-root');
        return !!(document.getElementById('md-tb') && document.getElementById('md-settings-entry')
                  && avatar.style.cursor === 'pointer');"""

    def test_both_searches_find_their_places_and_only_safe_pictures_show(self):
        names = ["alice", "bob", "carol", "dave", "erin"]
        app = self.start_signed_in(names, shell=True)
        site = OtherMailSite(self, pictures={
            "alice": 'x"); background:red; --a:("',
            "bob": 'https://127.0.0.1:1/picture.png?a=")b',
            "carol": "javascript:alert(1)",
            "dave": PNG,
            "erin": "http://127.0.0.1/picture.png",
        }, head_script="localStorage.setItem('mirel_user', JSON.stringify({username: 'erin', session_token: 'page-token'}));")
        site.open_in(app)
        wait_for_shell(app, self.ready)

        # The entry follows the "Support" link inside its list item, as a copy with the gear.
        entry = app.eval("mail", """
            const entry = document.getElementById('md-settings-entry');
            return [entry.tagName, entry.parentElement.tagName, entry.previousElementSibling.getAttribute('href'),
                    entry.getAttribute('href'), entry.hasAttribute('aria-current'), entry.hasAttribute('data-i18n'),
                    entry.textContent, entry.querySelectorAll('svg circle[r="3"]').length];""")
        self.assertEqual(entry, ["A", "LI", "#help", "#", False, False, "App Settings", 1])
        click(app, "#md-settings-entry")
        self.assertEqual(app.eval("mail", "return location.hash"), "")
        self.assertTrue(app.eval("mail", "return document.getElementById('md-ov').classList.contains('md-show')"))
        click(app, "#md-close-set")

        click(app, ".UserAvatar-root")
        self.assertTrue(picker_shown(app))
        wait_until(lambda: len(site.picture_requests) == 5 and picker_rows(app)[3]["picture"] != "none",
                   message="the picture answers")
        rows = picker_rows(app)
        bob_picture = 'url("https://127.0.0.1:1/picture.png?a=%22)b")'
        self.assertEqual([(row["initial"], row["picture"]) for row in rows], [
            ("A", "none"), ("", bob_picture), ("C", "none"), ("", 'url("%s")' % PNG), ("E", "none")])
        # The hostile value set nothing: each avatar keeps its own colour and nothing else.
        self.assertEqual([row["colour"] for row in rows],
                         [PALETTE[c] for c in ("#7c6adf", "#4f8fdb", "#4f8fdb", "#3fa872", "#c9587a")])
        self.assertNotIn("red", app.eval("mail", "return document.querySelector('.md-ap-av').getAttribute('style')"))
        self.assertEqual(sorted(site.picture_requests), [(name, "erin", "page-token") for name in names])

        # Pictures are asked once per document.
        click(app, "#md-tb")
        click(app, ".UserAvatar-root")
        wait_for_rows(app, 5)
        self.assertEqual(len(site.picture_requests), 5)

    def test_an_avatar_too_wide_or_too_high_gets_no_picker_and_the_bar_still_works(self):
        app = self.start_signed_in(shell=True)
        cases = [("64 px wide", "width:64px;height:32px", ""),
                 ("high in the window", "width:32px;height:32px", "position:fixed;left:0;top:200px")]
        for label, avatar_style, foot_style in cases:
            with self.subTest(label):
                site = OtherMailSite(self, avatar_style=avatar_style, foot_style=foot_style)
                site.open_in(app)
                wait_for_shell(app, "return !!document.getElementById('md-settings-entry')")
                # An avatar that fits, after the page's own in the document: the search that takes
                # it has looked at the page's avatar first, and refused it by its box.
                app.eval("mail", "const late = document.createElement('img'); late.id = 'late-avatar';"
                                 "late.style.cssText = 'position:fixed;left:300px;bottom:10px;width:32px;height:32px';"
                                 "document.body.append(late); return null")
                wait_until(lambda: app.eval("mail", "return document.getElementById('late-avatar').style.cursor")
                           == "pointer", message="the search to take the avatar that fits")
                click(app, ".UserAvatar-root")
                self.assertFalse(picker_shown(app))
                self.assertEqual(app.eval("mail", "return document.querySelector('.UserAvatar-root').style.cursor"), "")
                drags = self.log_lines().count("win_start_drag: err no window manager is running that can move the window")
                app.eval("mail", "document.getElementById('md-drag').dispatchEvent("
                                 "new MouseEvent('mousedown', {bubbles: true, button: 0})); return null")
                wait_until(lambda: self.log_lines().count(
                    "win_start_drag: err no window manager is running that can move the window") == drags + 1,
                    message="the bar's drag to reach the shell")


if __name__ == "__main__":
    unittest.main()
