"""The driver's own promises: a wait ends at once when the program ends; on the private session
bus nothing is activated from the machine; the stand-ins for the desktop's services, checked with
independent clients (gdbus, and an item made by libayatana-appindicator, the tray library that the
program links): the notification server records or refuses, and the tray watcher records an item
whether it is there before the item or after."""

import os
import signal
import subprocess
import sys
import time
import unittest

import driver

HINTS = "{'desktop-entry': <'com.mirelmail.Desktop'>, 'urgency': <byte 1>}"

# A tray item as a desktop program makes it; it reports its menu's clicks on its output.
TRAY_ITEM = r"""
import gi, sys
gi.require_version('Gtk', '3.0')
gi.require_version('AyatanaAppIndicator3', '0.1')
from gi.repository import AyatanaAppIndicator3 as AppIndicator, Gtk
indicator = AppIndicator.Indicator.new('mirel-tray', 'mail-unread', AppIndicator.IndicatorCategory.APPLICATION_STATUS)
indicator.set_title('mirel')
menu = Gtk.Menu()
for label in ('Show mirel', None, 'Block screen capture', 'Quit mirel'):
    if label is None:
        item = Gtk.SeparatorMenuItem()
    elif label.startswith('Block'):
        item = Gtk.CheckMenuItem(label=label)
        item.set_active(True)
    else:
        item = Gtk.MenuItem(label=label)
    if label:
        item.connect('activate', lambda _, label=label: print('clicked', label, flush=True))
    menu.append(item)
menu.show_all()
indicator.set_menu(menu)
indicator.set_status(AppIndicator.IndicatorStatus.ACTIVE)
print('ready', flush=True)
Gtk.main()
"""


def gdbus(session, destination, path, method, *args):
    return subprocess.run(["gdbus", "call", "--session", "--dest", destination, "--object-path", path,
                           "--method", method, *args], env=session.env, capture_output=True, text=True, timeout=20)


def notify(session, summary, body):
    return gdbus(session, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                 "org.freedesktop.Notifications.Notify", "Mirel Mail", "0", "mirel", summary, body, "[]", HINTS, "int32 -1")


class PrivateBusTests(unittest.TestCase):
    def test_nothing_is_activated_and_a_keyring_is_there_only_when_asked(self):
        for keyring in (False, True):
            with self.subTest(keyring=keyring), driver.Session(keyring=keyring) as session:
                self.assertEqual(session.name_has_owner("org.freedesktop.secrets"), keyring)
                answer = gdbus(session, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                               "org.freedesktop.DBus.Peer.Ping")
                if keyring:
                    self.assertEqual(answer.returncode, 0, answer.stderr)
                else:
                    self.assertIn("org.freedesktop.DBus.Error.ServiceUnknown", answer.stderr)
                    self.assertFalse(session.name_has_owner("org.freedesktop.secrets"))


class ProgramEndTests(unittest.TestCase):
    def test_a_wait_fails_at_once_when_the_program_ends_on_its_own(self):
        with driver.Session(keyring=False) as session:
            app = session.start_app()
            # SIGABRT rather than SIGSEGV: a sanitizer build handles SIGSEGV itself and exits.
            os.kill(app.process.pid, signal.SIGABRT)
            started = time.monotonic()
            with self.assertRaises(driver.ProgramEnded) as raised:
                app.wait_for_view("mail", timeout=120)
            self.assertLess(time.monotonic() - started, 30)
            self.assertIn("mirel ended with status -6 (SIGABRT)", str(raised.exception))
            # A program that the test ended itself is no reason to stop waiting.
            second = session.start_app()
            second.stop()
            self.assertTrue(driver.wait_until(lambda: second.process.poll() is not None, 5))


class NotificationServerTests(unittest.TestCase):
    def test_each_mode_answers_and_records_as_documented(self):
        cases = [
            # mode, the name on the bus, Notify answered, recorded
            ("record", True, True, True),
            ("fail", True, False, True),
            ("absent", False, False, False),
            (None, False, False, False),
        ]
        for mode, present, answered, recorded in cases:
            with self.subTest(mode=mode), driver.Session(keyring=False, notifications=mode) as session:
                self.assertEqual(session.name_has_owner("org.freedesktop.Notifications"), present)
                first, second = notify(session, "New mail", "from bob"), notify(session, " ", "")
                for answer in (first, second):
                    self.assertEqual(answer.returncode == 0, answered, answer.stderr)
                if answered:
                    self.assertEqual((first.stdout.strip(), second.stdout.strip()), ("(uint32 1,)", "(uint32 2,)"))
                elif present:
                    self.assertIn("org.freedesktop.DBus.Error.Failed", first.stderr)
                else:
                    self.assertIn("org.freedesktop.DBus.Error.ServiceUnknown", first.stderr)
                if not recorded:
                    self.assertIsNone(session.notifications)
                    continue
                received = session.notifications.received()
                self.assertEqual([(n.app_name, n.icon, n.summary, n.body, n.actions, n.expire_timeout) for n in received],
                                 [("Mirel Mail", "mirel", "New mail", "from bob", [], -1),
                                  ("Mirel Mail", "mirel", " ", "", [], -1)])
                self.assertEqual(received[0].hints, {"desktop-entry": "com.mirelmail.Desktop", "urgency": 1})

    def test_the_server_describes_itself_closes_and_can_leave_the_bus(self):
        with driver.Session(keyring=False) as session:
            server = session.start_notifications()
            path, interface = "/org/freedesktop/Notifications", "org.freedesktop.Notifications."
            for method, expected in (("GetCapabilities", "(['body'],)"),
                                     ("GetServerInformation", "('mirel-test-notifications', 'Mirel Mail tests', '1.0', '1.2')")):
                answer = gdbus(session, "org.freedesktop.Notifications", path, interface + method)
                self.assertEqual(answer.stdout.strip(), expected, answer.stderr)
            self.assertEqual(notify(session, "a", "b").returncode, 0)
            self.assertEqual(gdbus(session, "org.freedesktop.Notifications", path, interface + "CloseNotification",
                                   "1").returncode, 0)
            self.assertEqual(server.closed(), [1])
            self.assertEqual(len(server.wait_for(1)), 1)
            session.stop_notifications()
            self.assertFalse(session.name_has_owner("org.freedesktop.Notifications"))


class TrayWatcherTests(unittest.TestCase):
    def start_item(self, session):
        item = session.start_process([sys.executable, "-c", TRAY_ITEM], stdout=subprocess.PIPE, text=True)
        self.assertEqual(item.stdout.readline().strip(), "ready")
        return item

    def test_an_item_registers_with_a_watcher_there_before_it_or_started_after_it(self):
        for watcher_first in (True, False):
            with self.subTest(watcher_first=watcher_first), driver.Session(keyring=False,
                                                                          tray_watcher=watcher_first) as session:
                process = self.start_item(session)
                if not watcher_first:
                    self.assertIsNone(session.tray_watcher)
                    session.start_tray_watcher()
                item = session.tray_watcher.wait_for_item(item_id="mirel-tray")
                properties = item.properties()
                self.assertEqual((properties["Id"], properties["IconName"], properties["Status"], properties["Title"]),
                                 ("mirel-tray", "mail-unread", "Active", "mirel"))
                self.assertIsNone(item.get("NoSuchProperty"))
                registered = gdbus(session, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                   "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                                   "RegisteredStatusNotifierItems")
                self.assertEqual(registered.stdout.strip(), "(<['%s%s']>,)" % (item.bus_name, item.object_path))

                menu = item.menu()
                entries = menu.entries()
                self.assertEqual([(entry.get("type", "standard"), entry.get("label")) for entry in entries],
                                 [("standard", "Show mirel"), ("separator", None),
                                  ("standard", "Block screen capture"), ("standard", "Quit mirel")])
                capture = menu.find("Block screen capture")
                self.assertEqual((capture["toggle-type"], capture["toggle-state"]), ("checkmark", 1))
                menu.click(menu.find("Quit mirel"))
                self.assertEqual(process.stdout.readline().strip(), "clicked Quit mirel")

                process.terminate()
                process.wait(10)
                driver.wait_until(lambda: not session.tray_watcher.items(), message="the item to leave")
                key = item.bus_name + item.object_path
                self.assertEqual(session.tray_watcher.events(), [("registered", key), ("unregistered", key)])


if __name__ == "__main__":
    unittest.main()
