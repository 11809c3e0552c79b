"""Who may call the shell through the page bridge, in the real engine: the local pages and the
service's pages in the top frame; no frame inside them, no top document of another origin; exact
command names and checked arguments; and page scripts that replace the globals the bridge uses."""

import json
import os

from driver import SERVICE_ORIGIN
from fixtures import SESSION, MirelTestCase

TURN_OFF_NOTIFICATIONS = {"key": "notifications", "value": False}

# Runs inside each frame: every way it could try to reach the shell, then a report to the top page.
FRAME_SCRIPT = """
var report = {}, call = JSON.stringify({id: 1, command: 'set_flag', args: {key: 'notifications', value: false}});
function attempt(name, action) {
  try { report[name] = String(action()); } catch (e) { report[name] = e.name; }
}
attempt('parentShell', function () { return parent.__SHELL__.core.invoke('set_flag', {key: 'notifications', value: false}); });
attempt('topDocument', function () { return top.document.dispatchEvent(new CustomEvent('__mirel_shell_call', {detail: call})); });
attempt('ownShell', function () { return typeof window.__SHELL__; });
attempt('handler', function () { return window.webkit.messageHandlers.mirelShell.postMessage(call); });
attempt('ownDocument', function () { return document.dispatchEvent(new CustomEvent('__mirel_shell_call', {detail: call})); });
parent.postMessage(JSON.stringify(report), '*');
"""
UNREACHABLE = {"parentShell": "SecurityError", "topDocument": "SecurityError", "ownShell": "undefined",
               "handler": "TypeError", "ownDocument": "true"}


def go(app, address):
    app.eval("mail", "setTimeout(() => { location.href = %s; }, 0); return null" % json.dumps(address))


def start_frame_server(case):
    """An https server of another origin (another port), trusted like the service."""
    port = case.serve_page("<!doctype html><script>%s</script>" % FRAME_SCRIPT, tls=True)
    return "https://127.0.0.1:%d/frame" % port


class AccessTests(MirelTestCase):
    def assert_settings_unsaved(self):
        self.assertFalse(os.path.exists(self.data_path("settings.json")), "a refused call changed the settings")

    def test_the_local_pages_and_the_service_in_the_mail_view_are_admitted(self):
        app = self.start_signed_out()
        self.assertEqual(app.invoke("auth", "get_settings")["ok"]["notifications"], True)
        app.sign_in(SESSION)
        self.assertEqual(app.eval("mail", "return location.href"), SERVICE_ORIGIN + "/inbox.html")
        self.assertEqual(app.invoke("mail", "get_settings")["ok"]["ui_theme"], "dark")

    def test_frames_inside_an_admitted_page_cannot_reach_the_shell(self):
        app = self.start_signed_in()
        # The inbox's policy allows no frames; the service's not-found page has no policy.
        go(app, "/settings")
        app.wait_for_address("mail", lambda address: address == SERVICE_ORIGIN + "/settings", "the /settings page")
        script = json.dumps("<script>%s</script>" % FRAME_SCRIPT)
        reports = app.eval("mail", """
            const reports = [];
            window.addEventListener('message', (event) => reports.push(event.data));
            const frames = [{src: %s}, {src: 'data:text/html,' + encodeURIComponent(%s)},
                            {srcdoc: %s, sandbox: 'allow-scripts'}];
            for (const attributes of frames) {
              const frame = document.createElement('iframe');
              for (const [name, value] of Object.entries(attributes)) frame.setAttribute(name, value);
              document.body.append(frame);
            }
            while (reports.length < frames.length) await new Promise((resolve) => setTimeout(resolve, 50));
            return reports.map((report) => JSON.parse(report));
            """ % (json.dumps(start_frame_server(self)), script, script))
        self.assertEqual(reports, [UNREACHABLE] * 3)
        # A call of the page itself after the frames' attempts is answered in order: had any of
        # them reached the shell, its change would be saved by now.
        self.assertEqual(app.invoke("mail", "get_settings")["ok"]["notifications"], True)
        self.assert_settings_unsaved()

    def test_a_top_document_of_another_origin_in_the_mail_view_is_refused(self):
        app = self.start_signed_in()
        # The navigation rule lets about: and blob: load (the engine itself refuses a page's
        # top-level data: address), and any page of the service's host; none of them is the
        # service's origin, the last because its port is another.
        other_port = "https://127.0.0.1:%d/page" % self.serve_page("<!doctype html><p>another port</p>", tls=True)
        cases = [("about:blank", "about:blank"),
                 ("URL.createObjectURL(new Blob(['<p>page</p>'], {type: 'text/html'}))", "blob:"),
                 (other_port, other_port)]
        for target, prefix in cases:
            with self.subTest(target=prefix):
                address = target if target.startswith(("about", "https")) else None
                if address:
                    go(app, address)
                else:
                    app.eval("mail", "const target = %s; setTimeout(() => { location.href = target; }, 0); return null"
                             % target)
                app.wait_for_address("mail", lambda address: address.startswith(prefix), f"the {prefix} page")
                self.assertEqual(app.eval("mail", "return typeof window.__SHELL__"), "object")
                for command, args in (("set_flag", TURN_OFF_NOTIFICATIONS), ("get_settings", {})):
                    self.assertEqual(app.invoke("mail", command, args),
                                     {"error": f"Command {command} not allowed by ACL"})
                go(app, SERVICE_ORIGIN + "/inbox.html")
                app.wait_for_address("mail", lambda address: address == SERVICE_ORIGIN + "/inbox.html", "the inbox")
        self.assert_settings_unsaved()

    def test_names_are_exact_and_arguments_are_checked(self):
        app = self.start_signed_out()
        cases = [
            ("no_such_command", {}, "Command no_such_command not allowed by ACL"),
            ("Get_Settings", {}, "Command Get_Settings not allowed by ACL"),
            ("SET_FLAG", TURN_OFF_NOTIFICATIONS, "Command SET_FLAG not allowed by ACL"),
            ("set_flag ", TURN_OFF_NOTIFICATIONS, "Command set_flag  not allowed by ACL"),
            ("plugin:window|minimize", {}, "Command plugin:window|minimize not allowed by ACL"),
            ("set_flag", {"key": "notifications"}, "Command set_flag: argument value is missing"),
            ("set_flag", {"value": False}, "Command set_flag: argument key is missing"),
            ("set_flag", [], "Command set_flag: argument key is missing"),
            ("set_flag", {"key": "notifications", "value": "false"}, "Command set_flag: argument value must be a boolean"),
            ("set_flag", {"key": 1, "value": False}, "Command set_flag: argument key must be a string"),
            ("sync_ui_theme", {"theme": None}, "Command sync_ui_theme: argument theme must be a string"),
        ]
        for command, args, error in cases:
            with self.subTest(command=command, args=args):
                self.assertEqual(app.invoke("auth", command, args), {"error": error})
        self.assertEqual(app.eval("auth", "try { await window.__SHELL__.core.invoke('get_settings', {big: 1n}); }"
                                          " catch (e) { return e; }"),
                         "Command get_settings: arguments are not JSON")
        self.assert_settings_unsaved()

    def test_page_scripts_that_replace_globals_neither_break_nor_spoof_the_bridge(self):
        app = self.start_signed_in()
        spoofed = json.dumps({"id": 1, "command": "set_flag", "args": {"key": "autostart", "value": True}})
        # The globals are put back before the result leaves: the test's own transport uses them.
        results = app.eval("mail", """
            const saved = [JSON.stringify, JSON.parse, window.CustomEvent, EventTarget.prototype.dispatchEvent,
                           EventTarget.prototype.addEventListener, window.Promise, Function.prototype.call,
                           Reflect.apply];
            const detail = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail');
            const spoofed = %s;
            JSON.stringify = () => spoofed;
            JSON.parse = () => ({id: 1, ok: true, value: 'spoofed'});
            window.CustomEvent = function () { throw new Error('replaced'); };
            EventTarget.prototype.dispatchEvent = () => true;
            EventTarget.prototype.addEventListener = () => undefined;
            window.Promise = function () { throw new Error('replaced'); };
            Function.prototype.call = function () { throw new Error('replaced'); };
            Reflect.apply = function () { throw new Error('replaced'); };
            Object.defineProperty(CustomEvent.prototype, 'detail', {get: () => spoofed, configurable: true});
            const shell = window.__SHELL__.core, results = [];
            try {
              const settings = await shell.invoke('get_settings');
              results.push([settings.notifications, settings.autostart]);
              results.push(await shell.invoke('set_flag', {key: 'notifications', value: false}));
              try { await shell.invoke('Get_Settings'); } catch (e) { results.push(e); }
            } finally {
              [JSON.stringify, JSON.parse, window.CustomEvent, EventTarget.prototype.dispatchEvent,
               EventTarget.prototype.addEventListener, window.Promise, Function.prototype.call,
               Reflect.apply] = saved;
              Object.defineProperty(CustomEvent.prototype, 'detail', detail);
            }
            return results;""" % json.dumps(spoofed))
        self.assertEqual(results, [[True, False], None, "Command Get_Settings not allowed by ACL"])
        saved = json.loads(self.read_data_file("settings.json"))
        self.assertEqual((saved["notifications"], saved["autostart"]), (False, False))
        # The bridge object itself cannot be replaced or changed.
        self.assertEqual(app.eval("mail", """
            const shell = window.__SHELL__, results = [];
            for (const change of [() => { window.__SHELL__ = {}; },
                                  () => { Object.defineProperty(window, '__SHELL__', {value: {}}); },
                                  () => { shell.core.invoke = () => 'spoofed'; },
                                  () => { delete window.__SHELL__; }]) {
              try { change(); results.push('done'); } catch (e) { results.push(e.name); }
            }
            return [results, window.__SHELL__ === shell, typeof shell.core.invoke('get_settings').then];
            """), [["done", "TypeError", "done", "done"], True, "function"])


if __name__ == "__main__":
    import unittest
    unittest.main()
