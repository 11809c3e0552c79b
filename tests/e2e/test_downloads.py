"""Downloads from the mail view: a click in the page opens the save chooser (here the test
control's recording chooser, which answers as the test says), the file is written only after
the answer and only where it says; downloads that no user action started, that a sandboxed frame
starts, or that come while a chooser is open write nothing."""

import json
import os
import time
import unittest

import driver
from fixtures import SESSION, MirelTestCase

# A download link at a fixed place of the page, whose file is made in the page.
ADD_LINK = """
const a = document.createElement('a');
a.id = 'test-download';
a.href = URL.createObjectURL(new Blob([%s], {type: 'application/octet-stream'}));
a.download = %s;
a.textContent = 'Download';
a.style.cssText = 'position:fixed;left:300px;top:300px;width:200px;height:60px;z-index:2147483647;background:#c33;display:block';
document.body.append(a);
return null;
"""


class DownloadTests(MirelTestCase):
    def setUp(self):
        super().setUp()
        self.start_service()
        self.app = self.start_app()
        self.app.sign_in(SESSION)
        driver.wait_until(lambda: self.app.window()["visible"], message="the window")
        self.app.call("save_chooser", mode="record")
        self.pointer = self.open_pointer()
        self.target = os.path.join(self.root, "saved")
        os.makedirs(self.target)

    def add_link(self, content, name):
        self.app.eval("mail", ADD_LINK % (json.dumps(content), json.dumps(name)))

    def click_link(self):
        window = self.app.window()
        self.pointer.click(window["x"] + 400, window["y"] + 330)

    def requests(self):
        return self.app.call("save_chooser_requests")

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
        time.sleep(0.5)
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
        time.sleep(1)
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
        time.sleep(1)
        self.assertEqual(len(self.requests()), 1)
        chosen = os.path.join(self.target, "first.txt")
        self.app.call("save_chooser_answer", path=chosen)
        driver.wait_until(lambda: os.path.exists(chosen), message="the first file")
        time.sleep(0.5)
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
        time.sleep(2)
        self.assertEqual(self.requests(), [])
        self.assertEqual(self.everything_written(), [])

    def test_a_download_from_a_sandboxed_frame_writes_nothing(self):
        frame = ("<a id=l download=framed.txt href='data:application/octet-stream,framed' "
                 "style='position:fixed;left:0;top:0;width:200px;height:60px;display:block;background:#3c3'>x</a>")
        self.app.eval("mail", """
            const f = document.createElement('iframe');
            f.setAttribute('sandbox', 'allow-scripts');
            f.srcdoc = %s;
            f.style.cssText = 'position:fixed;left:300px;top:300px;width:200px;height:60px;border:0;z-index:2147483647';
            document.body.append(f);
            await new Promise(r => f.onload = r);
            return null;""" % json.dumps(frame))
        self.click_link()
        time.sleep(2)
        self.assertEqual(self.requests(), [])
        self.assertEqual(self.everything_written(), [])


if __name__ == "__main__":
    unittest.main()
