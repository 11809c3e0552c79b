"""Uploads in the mail view, in the real engine under its sandbox: a file input asks the file
chooser as a dialog of the main window (the test answers through the test control in place of
the desktop's chooser, as the download tests do), and a file dropped from another program's
window reaches the page's own drop handler. What the page reads is the files' names and bytes."""

import json
import os

from driver import wait_until
from fixtures import SignedInTestCase, probe_element_script
from windowing import DragSource

# What the page makes of a list of files: their names and bytes, kept on window.__files.
READ_FILES = """
window.__files = null;
window.__read = async (files) => {
  const read = [];
  for (const file of files)
    read.push({name: file.name, bytes: Array.from(new Uint8Array(await file.arrayBuffer()))});
  window.__files = read;
};
"""

# An element at a fixed place of the page, above everything: (40, 140) to (560, 230).
ADD_ELEMENT = READ_FILES + probe_element_script("margin:0;border:0;background:#888")

FILES = {"notes.txt": b"a line of a mail\n", "all-bytes.bin": bytes(range(256))}


class UploadTests(SignedInTestCase):
    def setUp(self):
        super().setUp()
        wait_until(lambda: self.app.window()["visible"], message="the window")
        self.pointer = self.open_pointer()
        self.paths = {}
        for name, content in FILES.items():
            self.paths[name] = os.path.join(self.root, name)
            with open(self.paths[name], "wb") as f:
                f.write(content)

    def add(self, markup):
        self.app.eval("mail", ADD_ELEMENT % json.dumps(markup))

    def page_point(self):
        window = self.app.window()
        return window["x"] + 300, window["y"] + 185

    def files_read(self):
        return self.app.eval("mail", "return window.__files")

    def expected(self, *names):
        return [{"name": name, "bytes": list(FILES[name])} for name in names]

    def test_a_file_input_asks_the_main_windows_chooser_and_the_chosen_files_reach_the_page(self):
        self.app.call("open_chooser")
        cases = [
            ("one file", '<input type="file" accept="text/plain">', ["notes.txt"],
             {"multiple": False, "mime_types": ["text/plain"]}),
            ("several files", '<input type="file" multiple>', ["notes.txt", "all-bytes.bin"],
             {"multiple": True, "mime_types": []}),
            ("cancelled", '<input type="file" multiple>', [], {"multiple": True, "mime_types": []}),
        ]
        for number, (name, markup, chosen, question) in enumerate(cases, 1):
            with self.subTest(name):
                self.add(markup)
                self.app.eval("mail", "probe.addEventListener('change', () => __read(probe.files));"
                                      "probe.addEventListener('cancel', () => { window.__cancelled = true; });"
                                      "return null")
                self.pointer.click(*self.page_point())
                requests = wait_until(lambda: (lambda r: r if len(r) == number else None)(
                    self.app.call("open_chooser_requests")), message="the chooser")
                self.assertEqual(requests[-1], dict(question, parent="mirel"), "a dialog of the main window")
                self.app.call("open_chooser_answer", paths=[self.paths[file] for file in chosen])
                if chosen:
                    wait_until(lambda: self.files_read() is not None, message="the page to read the files")
                    self.assertEqual(self.files_read(), self.expected(*chosen))
                else:
                    wait_until(lambda: self.app.eval("mail", "return window.__cancelled === true"),
                               message="the input's cancel event")
                    self.assertEqual(self.app.eval("mail", "return probe.files.length"), 0)
                    self.assertIsNone(self.files_read())

    def test_a_file_dropped_from_another_program_reaches_the_pages_drop_handler(self):
        self.add("<div></div>")
        self.app.eval("mail", """
            window.__over = false;
            probe.addEventListener('dragover', (event) => { window.__over = true; event.preventDefault(); });
            probe.addEventListener('drop', (event) => { event.preventDefault(); __read(event.dataTransfer.files); });
            return null""")
        address = "file://" + self.paths["all-bytes.bin"]
        source = DragSource(self.session, address)
        # Dragged as a user would: over the field until the page sees the drag there, which it
        # does once the view has the dragged data, then released.
        x, y = self.page_point()
        self.pointer.move(source.x + 45, source.y + 45)
        self.pointer.button(True)
        offset = 0
        while "begin" not in source.said:
            offset += 4
            self.pointer.move(source.x + 45 + offset, source.y + 45)
            try:
                source.expect("begin", timeout=0.2)
            except AssertionError:
                self.assertLess(offset, 40, "the drag to begin")
        step = [0]

        def over_the_field():
            step[0] += 1
            self.pointer.move(x + step[0] % 8, y)
            return self.app.eval("mail", "return window.__over")
        wait_until(over_the_field, message="the page to see the drag")
        self.pointer.button(False)
        source.expect("end")
        wait_until(lambda: self.files_read() is not None, message="the page's drop handler to read the file")
        self.assertEqual(self.files_read(), self.expected("all-bytes.bin"))
        # The page took the drop: the view neither followed nor was asked to follow the file.
        self.assertTrue(self.app.view_address("mail").endswith("/inbox.html"))
        self.assertNotIn(address, self.app.refused_navigations("mail"))


if __name__ == "__main__":
    import unittest
    unittest.main()
