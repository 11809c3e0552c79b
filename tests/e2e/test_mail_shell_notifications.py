"""The mail page's notification bridge and the native notifications behind it, in the real
program against the session's recording notification server: titles and bodies as the page gave
them, the default title, the notifications setting read at each call, the test notification, and
a desktop without a notification service or with one that refuses."""

import unittest

from driver import APP_ID, wait_until
from fixtures import MirelTestCase
from mail_shell import click

BRIDGE = """
const seen = [];
const result = Notification.requestPermission((permission) => seen.push(permission));
return [Notification.permission, Notification.maxActions, await result, seen,
        Object.getOwnPropertyDescriptor(window, 'Notification').writable];
"""


def notes(server):
    return [(note.summary, note.body) for note in server.received()]


class NotificationTests(MirelTestCase):
    notifications = "record"

    def test_page_notifications_arrive_as_given_with_the_default_title_for_blank_ones(self):
        app = self.start_signed_in(shell=True)
        server = self.session.notifications
        self.assertEqual(app.eval("mail", BRIDGE), ["granted", 0, "granted", ["granted"], True])

        made = app.eval("mail", """
            const note = new Notification('Hi', {body: 'x', icon: '/assets/logo.png', tag: 't'});
            note.onclick = () => { throw new Error('never called'); };
            new Notification(null);
            new Notification('\\u3000', {body: 'ideographic'});
            new Notification(' Hi ', {body: '\\u00a0'});
            return [note.title, note.body, note.dispatchEvent(new Event('x')), typeof note.close];""")
        self.assertEqual(made, ["Hi", "x", False, "function"])
        server.wait_for(4)
        self.assertEqual(notes(server), [("Hi", "x"), ("Mirel Mail", ""), ("Mirel Mail", "ideographic"),
                                         (" Hi ", "\u00a0")])
        first = server.received()[0]
        self.assertEqual((first.app_name, first.hints.get("desktop-entry")), ("Mirel Mail", APP_ID))

        # The reference mail page's own announcements, through the constructor and through its
        # service worker's registration.
        click(app, "#demo-mail")
        server.wait_for(5)
        wait_until(lambda: app.eval("mail", "return !document.getElementById('demo-mail-sw').classList.contains('hidden')"),
                   message="the service worker's demo button")
        click(app, "#demo-mail-sw")
        server.wait_for(6)
        self.assertEqual(notes(server)[4:], [("New message from Ada Marlow", "Lunch on Thursday?"),
                                             ("New message from Build robot", "Nightly build passed")])

    def test_the_setting_is_read_at_each_call_and_the_test_button_sends_one(self):
        app = self.start_signed_in(shell=True)
        server = self.session.notifications
        click(app, "#md-settings-entry")
        wait_until(lambda: app.eval("mail", "return document.getElementById('md-notif').checked"),
                   message="the loaded settings")
        click(app, "#md-notif")
        wait_until(lambda: app.invoke("mail", "get_settings")["ok"]["notifications"] is False,
                   message="notifications to be off")
        app.eval("mail", "new Notification('while off'); return null")
        click(app, "#md-test")
        click(app, "#md-notif")
        wait_until(lambda: app.invoke("mail", "get_settings")["ok"]["notifications"] is True,
                   message="notifications to be on again")
        app.eval("mail", "new Notification('after', {body: 'on'}); return null")
        click(app, "#md-test")
        server.wait_for(2)
        # Calls are handled in order: nothing sent while off can still arrive.
        self.assertEqual(notes(server), [("after", "on"), ("Mirel Mail", "Notifications are working.")])


class NoNotificationServiceTests(MirelTestCase):
    def test_the_page_sees_success_and_the_program_carries_on(self):
        app = self.start_signed_in(shell=True)
        for mode in (None, "fail"):
            with self.subTest(server=mode):
                server = self.start_notifications(mode) if mode else None
                self.assertEqual(app.eval("mail", "new Notification('Hi', {body: 'x'}); return typeof Notification"),
                                 "function")
                self.assertEqual(app.invoke("mail", "notify", {"title": "Hi", "body": "x"}), {"ok": None})
                self.assertEqual(app.invoke("mail", "test_notification"), {"ok": None})
                self.assertEqual(app.invoke("mail", "list_accounts"), {"ok": [{"username": "alice", "active": True}]})
                if server:
                    server.wait_for(3)
        self.assertIsNone(app.process.poll())


if __name__ == "__main__":
    unittest.main()
