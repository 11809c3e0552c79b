"""Downloads from the mail view: a click in the page opens the save chooser (here the test
control's recording chooser, which answers as the test says), the file is written only after
the answer and only where it says; downloads that no user action started, that a sandboxed frame
starts, that a frame the user did not touch starts while the user types elsewhere, or that come
while a chooser is open write nothing. The chooser opens only once no key is held and the
keyboard has rested, so keys meant for the page never reach it."""

import http.server
import json
import os
import unittest
import urllib.parse

import driver
from fixtures import SignedInTestCase, serve_tls

# A download link at a fixed place of the page, whose file is made in the page; it replaces the
# one added before.
ADD_LINK = """
document.getElementById('test-download')?.remove();
const a = document.createElement('a');
a.id = 'test-download';
a.href = URL.createObjectURL(new Blob([%s], {type: 'application/octet-stream'}));
a.download = %s;
a.textContent = 'Download';
a.style.cssText = 'position:fixed;left:300px;top:300px;width:200px;height:60px;z-index:2147483647;background:#c33;display:block';
document.body.append(a);
return null;
"""


# A page of another origin with a field for the user's typing and a frame of a third origin,
# named in the query, which the user never touches. Each message of the frame is kept with the
# field's text at that moment.
TYPING_PAGE = """<!doctype html><body>
<input id=field style='position:fixed;left:300px;top:300px;width:200px;height:60px'>
<script>
window.attempts = [];
addEventListener('message', () => attempts.push(field.value));
const frame = document.createElement('iframe');
frame.src = new URLSearchParams(location.search).get('frame') + '/frame';
frame.style.cssText = 'position:fixed;left:600px;top:300px;width:200px;height:60px;border:0';
document.body.append(frame);
</script></body>"""

# From a timer, the frame saves files of each kind it can make (a blob, a data: address and an
# address of its own origin) and tells its parent after each.
BORROWING_FRAME = """<!doctype html><body><script>
const kinds = [() => URL.createObjectURL(new Blob(['framed'])), () => 'data:application/octet-stream,framed',
               () => location.origin + '/attachment?name=framed.txt'];
let count = 0;
setInterval(() => {
    const a = document.createElement('a');
    a.href = kinds[count % kinds.length]();
    a.download = 'framed-' + count + '.txt';
    document.body.append(a);
    a.click();
    parent.postMessage(count++, '*');
}, 100);
</script></body>"""


class DownloadSite:
    """An https server of the tests' own origin (127.0.0.1 on a port of its own): /attachment
    answers `?name=` as an attachment of that name, /moved redirects there, /frame is
    BORROWING_FRAME and every other path TYPING_PAGE."""

    def __init__(self, case):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                address = urllib.parse.urlsplit(self.path)
                name = urllib.parse.parse_qs(address.query).get("name", ["file.txt"])[0]
                if address.path == "/moved":
                    self.answer(302, "text/plain", b"", [("Location", "/attachment?" + address.query)])
                elif address.path == "/attachment":
                    self.answer(200, "text/plain", b"attached " + name.encode(),
                                [("Content-Disposition", "attachment; filename=" + name)])
                elif address.path == "/frame":
                    self.answer(200, "text/html", BORROWING_FRAME.encode())
                else:
                    self.answer(200, "text/html", TYPING_PAGE.encode())

            def answer(self, status, content_type, body, headers=()):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                for header in headers:
                    self.send_header(*header)
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.origin = serve_tls(case, Handler)


# Elements at the download link's place whose click saves a file in other ways.
ADD_ELEMENT = """
document.getElementById('test-download')?.remove();
const e = document.createElement(%s);
e.id = 'test-download';
e.textContent = 'Download';
e.style.cssText = 'position:fixed;left:300px;top:300px;width:200px;height:60px;z-index:2147483647;background:#c33;display:block';
const save = (content, name) => {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([content]));
    a.download = name;
    document.body.append(a);
    a.click();
};
%s;
document.body.append(e);
return null;
"""


class DownloadTests(SignedInTestCase):
    def setUp(self):
        super().setUp()
        driver.wait_until(lambda: self.app.window()["visible"], message="the window")
        self.app.call("save_chooser", mode="record")
        self.pointer = self.open_pointer()
        self.target = os.path.join(self.root, "saved")
        os.makedirs(self.target)

    def add_element(self, tag, setup):
        self.app.eval("mail", ADD_ELEMENT % (json.dumps(tag), setup))

    def add_link(self, content, name):
        self.app.eval("mail", ADD_LINK % (json.dumps(content), json.dumps(name)))

    def click_link(self):
        window = self.app.window()
        self.pointer.click(window["x"] + 400, window["y"] + 330)

    def requests(self):
        return self.app.call("save_chooser_requests")

    def asked_names(self):
        return [request["suggested_name"] for request in self.requests()]

    def ends(self):
        """How each download ended, oldest first: "refused", "cancelled", "saved" or "failed"."""
        return [download["end"] for download in self.app.call("downloads")["ended"]]

    def wait_for_ends(self, ends, message):
        driver.wait_until(lambda: self.ends() == ends, message=lambda: f"{message} (ends: {self.ends()})")

    def focus_field(self, x, y):
        """Clicks the page's field at (x, y) of the view and waits until it has the focus."""
        window = self.app.window()
        self.pointer.click(window["x"] + x, window["y"] + y)
        driver.wait_until(lambda: self.app.eval("mail", "return document.activeElement?.id") == "field",
                          message="the focused field")

    def everything_written(self):
        """Every file in the chosen folder and the proposed one (outside the toolkit's own dot
        folders), partial files included."""
        found = []
        for folder in (self.target, self.env["HOME"]):
            for base, dirs, files in os.walk(folder):
                dirs[:] = [name for name in dirs if not name.startswith(".")]
                found += [os.path.join(base, name) for name in files]
        return sorted(found)

    def read(self, path):
        with open(path) as f:
            return f.read()

    def test_a_click_asks_and_the_file_is_written_only_after_the_answer(self):
        self.add_link("hello, file", "report.txt")
        self.click_link()
        request = driver.wait_until(lambda: self.requests(), message="the chooser")[0]
        self.assertEqual(request["suggested_name"], "report.txt")
        self.assertEqual(request["folder"], self.env["HOME"])
        # The engine holds a download that has no destination, and writes nothing for it.
        self.assertEqual(self.app.call("downloads")["destinations"], [None])
        self.assertEqual(self.everything_written(), [], "nothing is written before the answer")

        chosen = os.path.join(self.target, "chosen name.txt")
        self.app.call("save_chooser_answer", path=chosen)
        driver.wait_until(lambda: os.path.exists(chosen), message="the saved file")
        self.assertEqual(self.read(chosen), "hello, file")
        driver.wait_until(lambda: self.everything_written() == [chosen], message="no other file")

    def test_a_cancelled_choice_writes_nothing(self):
        self.add_link("x", "cancelled.txt")
        self.click_link()
        driver.wait_until(lambda: self.requests(), message="the chooser")
        self.app.call("save_chooser_answer", path=None)
        self.wait_for_ends(["cancelled"], "the cancelled download to end")
        self.assertEqual(self.everything_written(), [])

    def test_an_existing_file_is_replaced_whole(self):
        chosen = os.path.join(self.target, "existing.txt")
        with open(chosen, "w") as f:
            f.write("old content that is longer than the new one")
        self.add_link("new", "existing.txt")
        self.click_link()
        driver.wait_until(lambda: self.requests(), message="the chooser")
        self.app.call("save_chooser_answer", path=chosen)
        driver.wait_until(lambda: self.read(chosen) == "new", message="the replaced file")
        driver.wait_until(lambda: self.everything_written() == [chosen], message="no partial file left")

    def test_a_second_download_while_the_chooser_is_open_is_refused(self):
        self.add_link("first", "first.txt")
        self.click_link()
        driver.wait_until(lambda: self.requests(), message="the chooser")
        self.click_link()
        self.wait_for_ends(["refused"], "the second download to be refused")
        self.assertEqual(len(self.requests()), 1)
        chosen = os.path.join(self.target, "first.txt")
        self.app.call("save_chooser_answer", path=chosen)
        self.wait_for_ends(["refused", "saved"], "the first download to be saved")
        self.assertEqual(self.everything_written(), [chosen])

    def test_a_download_without_user_action_writes_nothing(self):
        self.app.eval("mail", """
            setTimeout(() => {
                const a = document.createElement('a');
                a.href = URL.createObjectURL(new Blob(['timer']));
                a.download = 'timer.txt';
                document.body.append(a);
                a.click();
            }, 300);
            return null;""")
        self.wait_for_ends(["refused"], "the timer's download to be refused")
        self.assertEqual(self.requests(), [])
        self.assertEqual(self.everything_written(), [])

    def test_each_kind_of_download_the_user_starts_asks(self):
        site = DownloadSite(self)
        link = "e.href = %s; e.download = %s"
        # A handler that awaits something before it saves loses the engine's gesture: the
        # page's own blob counts without it.
        cases = [
            ("a data: address", "a", link % (json.dumps("data:application/octet-stream,d"), json.dumps("data.txt")),
             "data.txt"),
            ("an attachment of another origin", "a", "e.href = %s" % json.dumps(site.origin + "/attachment?name=att.txt"),
             "att.txt"),
            ("an attachment after a redirect", "a", "e.href = %s" % json.dumps(site.origin + "/moved?name=moved.txt"),
             "moved.txt"),
            ("a file the click handler makes", "button", "e.onclick = () => save('now', 'handler.txt')", "handler.txt"),
            ("a file made after an await", "button",
             "e.onclick = async () => { await crypto.subtle.digest('SHA-256', new Uint8Array(64)); "
             "save('later', 'awaited.txt'); }", "awaited.txt"),
        ]
        for why, tag, setup, name in cases:
            with self.subTest(why):
                self.add_element(tag, setup)
                self.click_link()
                driver.wait_until(lambda: self.asked_names()[-1:] == [name], message="the chooser for " + name)
                self.app.call("save_chooser_answer", path=None)
        self.assertEqual(self.asked_names(), [name for _, _, _, name in cases])

    def test_a_frame_the_user_did_not_touch_cannot_borrow_the_users_typing(self):
        top, framing = DownloadSite(self), DownloadSite(self)
        page = top.origin + "/typing?frame=" + urllib.parse.quote(framing.origin, safe="")
        self.app.eval("mail", "setTimeout(() => { location.href = %s; }, 0); return null" % json.dumps(page))
        self.app.wait_for_address("mail", lambda current: current == page, "the typing page")
        driver.wait_until(lambda: self.app.eval("mail", "return attempts.length") > 0, message="the frame's timer")

        self.focus_field(400, 330)
        keyboard = self.open_keyboard()
        keyboard.type("hello")
        driver.wait_until(lambda: self.app.eval("mail", "return field.value") == "hello", message="the typed text")
        # Each kind of the frame's files is tried after the last key, within the moment that
        # the user's input lasts.
        driver.wait_until(lambda: self.app.eval("mail", "return attempts.filter(v => v == 'hello').length") >= 3,
                          message="the frame's downloads after the typing")
        self.assertEqual(self.requests(), [])

        # The user's own download, after the frame's, is the first and only question.
        self.add_link("mine", "mine.txt")
        self.click_link()
        driver.wait_until(lambda: self.requests(), message="the chooser")
        chosen = os.path.join(self.target, "mine.txt")
        self.app.call("save_chooser_answer", path=chosen)
        driver.wait_until(lambda: os.path.exists(chosen), message="the saved file")
        self.assertEqual(self.asked_names(), ["mine.txt"])
        self.assertEqual(self.everything_written(), [chosen])

    def test_the_chooser_opens_only_once_the_keys_are_released(self):
        keyboard = self.open_keyboard()
        self.app.eval("mail", """
            const field = document.createElement('input');
            field.id = 'field';
            field.style.cssText = 'position:fixed;left:300px;top:400px;width:200px;height:40px;z-index:2147483647';
            document.body.append(field);
            return null;""")
        # A letter still held from the typing when the user clicks the link, and Enter held on
        # the link, whose press starts the download.
        cases = [("a key held through the click", "h", "clicked.txt"), ("Enter on the link", "Return", "entered.txt")]
        for why, key, name in cases:
            with self.subTest(why):
                self.add_link(name, name)
                asked = self.asked_names()
                if key == "Return":
                    self.app.eval("mail", "document.getElementById('test-download').focus(); return null")
                    keyboard.key(key, True)
                else:
                    self.focus_field(400, 420)
                    keyboard.key(key, True)
                    self.click_link()
                driver.wait_until(lambda: self.app.call("downloads_waiting_for_quiet_keys") == 1,
                                  message="the download waiting for the keys")
                self.assertEqual(self.asked_names(), asked)
                keyboard.key(key, False)
                driver.wait_until(lambda: self.asked_names() == asked + [name], message="the chooser after the keys")
                self.assertEqual(self.app.call("downloads_waiting_for_quiet_keys"), 0)
                self.app.call("save_chooser_answer", path=None)

    def test_keys_the_page_does_not_take_are_not_taken_as_held(self):
        # The engine hands each key event that the page did not take back to the toolkit once
        # the page has answered, after the key's later events: letters typed on a link.
        self.add_link("typed", "typed.txt")
        window = self.app.window()
        self.pointer.click(window["x"] + 500, window["y"] + 600)
        self.app.eval("mail", """
            window.keysUp = 0;
            addEventListener('keyup', () => keysUp++, true);
            document.getElementById('test-download').focus();
            return null;""")
        driver.wait_until(lambda: self.app.eval("mail", "return document.hasFocus()"), message="the focused page")
        self.open_keyboard().type("hello")
        # The page answered each key event before the script that counted them.
        driver.wait_until(lambda: self.app.eval("mail", "return keysUp") == 5, message="the keys in the page")
        self.assertFalse(self.app.call("keys_held", view="mail"))
        self.click_link()
        driver.wait_until(lambda: self.asked_names() == ["typed.txt"], message="the chooser")

    def test_a_download_from_a_sandboxed_frame_writes_nothing(self):
        # The inbox's policy lets no frame load a data: address; the not-found page has none.
        page = driver.SERVICE_ORIGIN + "/settings"
        self.app.eval("mail", "setTimeout(() => { location.href = %s; }, 0); return null" % json.dumps(page))
        self.app.wait_for_address("mail", lambda current: current == page, "the /settings page")
        # The same link in a sandboxed frame and, below it, in a frame without a sandbox.
        link = ("<a id=l download=%s href='data:application/octet-stream,framed' "
                "style='position:fixed;left:0;top:0;width:200px;height:60px;display:block;background:#3c3'>x</a>")
        self.app.eval("mail", """
            for (const [name, sandbox, top] of [['framed.txt', 'allow-scripts', 300], ['unsandboxed.txt', null, 400]]) {
                const f = document.createElement('iframe');
                if (sandbox)
                    f.setAttribute('sandbox', sandbox);
                f.srcdoc = %s.replace('%%s', name);
                f.style.cssText = `position:fixed;left:300px;top:${top}px;width:200px;height:60px;border:0;z-index:2147483647`;
                document.body.append(f);
                await new Promise(r => f.onload = r);
            }
            return null;""" % json.dumps(link))
        self.click_link()
        # The second frame's download takes the same way as the first one's, after it: once it
        # asks, the first one has been stopped or would have asked before.
        window = self.app.window()
        self.pointer.click(window["x"] + 400, window["y"] + 430)
        driver.wait_until(lambda: self.requests(), message="the chooser for the frame without a sandbox")
        self.assertEqual(self.asked_names(), ["unsandboxed.txt"])
        self.app.call("save_chooser_answer", path=None)
        driver.wait_until(lambda: self.ends()[-1:] == ["cancelled"], message="the download to end")
        self.assertNotIn("saved", self.ends())
        self.assertEqual(self.everything_written(), [])

if __name__ == "__main__":
    unittest.main()
