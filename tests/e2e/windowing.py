"""The X side of whole-program tests: a window manager (openbox) for the session's display, and the
pointer driven through the XTEST extension as a user's mouse would be.

    WindowManager.start(session)     # ended with the session
    pointer = Pointer(session)       # closed by its owner (MirelTestCase.open_pointer does it)
    pointer.drag((x, y), (x + 100, y))
    keyboard = Keyboard(session)     # the keyboard, the same way; closed by its owner
    keyboard.type("hello")
"""

import ctypes
import os
import queue
import shutil
import subprocess
import sys
import threading
import time
import unittest

import driver


class _X11:
    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11.XInternAtom.restype = ctypes.c_ulong
        self.x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint, ctypes.c_int,
                                          ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        self.x11.XUngrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XGetSelectionOwner.restype = ctypes.c_ulong
        self.x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise AssertionError("cannot open the display " + display)

    def selection_owned(self, name):
        return self.x11.XGetSelectionOwner(self.display, self.x11.XInternAtom(self.display, name.encode(), 0)) != 0

    def close(self):
        if self.display:
            self.x11.XCloseDisplay(self.display)
            self.display = None


class WindowManager:
    @staticmethod
    def start(session):
        """Starts openbox on the session's display (no edge resistance, so that moves and resizes
        go exactly as far as the pointer) and waits until it manages the screen."""
        if not shutil.which("openbox"):
            raise unittest.SkipTest("openbox is not installed")
        config = os.path.join(session.root, "openbox.xml")
        with open(config, "w") as f:
            f.write('<?xml version="1.0"?><openbox_config xmlns="http://openbox.org/3.4/rc">'
                    '<resistance><strength>0</strength><screen_edge_strength>0</screen_edge_strength></resistance>'
                    '</openbox_config>')
        session.start_process(["openbox", "--sm-disable", "--config-file", config])
        x = _X11(session.env["DISPLAY"])
        try:
            driver.wait_until(lambda: x.selection_owned("WM_S0"), message="the window manager")
        finally:
            x.close()


class Pointer:
    """The display's pointer, moved and clicked through XTEST; `display` names another X display
    than the session's (wayland.Weston's)."""

    def __init__(self, session, display=None):
        self.x = _X11(display or session.env["DISPLAY"])

    def move(self, x, y):
        self.x.xtst.XTestFakeMotionEvent(self.x.display, -1, int(x), int(y), 0)
        self.x.x11.XSync(self.x.display, 0)

    def button(self, pressed, number=1):
        self.x.xtst.XTestFakeButtonEvent(self.x.display, number, 1 if pressed else 0, 0)
        self.x.x11.XSync(self.x.display, 0)

    def wait_until_free(self):
        """Waits until no client holds the pointer: a window manager ends a move or resize a
        moment after the button's release, and takes the presses that come before that."""
        x11, display = self.x.x11, self.x.display

        def free():
            grabbed = x11.XGrabPointer(display, x11.XDefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0)
            if grabbed == 0:
                x11.XUngrabPointer(display, 0)
            x11.XSync(display, 0)
            return grabbed == 0
        driver.wait_until(free, message="the pointer to be free")

    def click(self, x, y, number=1):
        self.move(x, y)
        self.button(True, number)
        self.button(False, number)

    def scroll(self, up):
        """One notch of the wheel (X buttons 4 and 5) where the pointer is."""
        for pressed in (1, 0):
            self.x.xtst.XTestFakeButtonEvent(self.x.display, 4 if up else 5, pressed, 0)
        self.x.x11.XSync(self.x.display, 0)

    def drag(self, start, end, steps=10, settle=0.4):
        """Presses at `start`, moves to `end` and releases. The window manager takes the pointer
        over only after the program asked it to (a move or resize), so the pointer waits a moment
        after the press and between the steps."""
        self.move(*start)
        self.button(True)
        time.sleep(settle)
        for step in range(1, steps + 1):
            self.move(start[0] + (end[0] - start[0]) * step / steps, start[1] + (end[1] - start[1]) * step / steps)
            time.sleep(0.02)
        time.sleep(settle / 2)
        self.button(False)

    def close(self):
        self.x.close()


class DragSource:
    """Another program's window at (x, y) that offers `uri` to drag (dragsource.py), ended with
    the session; drop_on() drags it with the pointer as a user would."""

    def __init__(self, session, uri, x=0, y=0):
        self.x, self.y = x, y
        self.lines = queue.Queue()
        self.said = []
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dragsource.py")
        process = session.start_process([sys.executable, script, uri, str(x), str(y)], stdout=subprocess.PIPE)
        threading.Thread(target=lambda: [self.lines.put(line.decode().strip()) for line in process.stdout],
                         daemon=True).start()
        self.expect("ready")

    def expect(self, word, timeout=20):
        """Waits until the source has said `word` (at any time since it started)."""
        deadline = time.monotonic() + timeout
        while word not in self.said:
            try:
                self.said.append(self.lines.get(timeout=max(0.0, deadline - time.monotonic())))
            except queue.Empty:
                raise AssertionError(f"the drag source did not say {word!r} (it said {self.said})")

    def drop_on(self, pointer, x, y):
        """Presses on the source, moves until the drag has begun and the window at (x, y) takes
        it, releases there and waits until the target has asked for the link and the drag ended."""
        start = (self.x + 45, self.y + 45)
        pointer.move(*start)
        pointer.button(True)
        offset = 0
        while True:
            offset += 4
            pointer.move(start[0] + offset, start[1])
            try:
                self.expect("begin", timeout=0.2)
                break
            except AssertionError:
                if offset > 40:
                    raise
        steps = 8
        for step in range(1, steps + 1):
            pointer.move(start[0] + offset + (x - start[0] - offset) * step / steps,
                         start[1] + (y - start[1]) * step / steps)
        self.expect("accepted")
        pointer.button(False)
        self.expect("end")
        self.expect("sent")


class Keyboard:
    """The display's keyboard, pressed through XTEST. Keys are named by their X keysym names
    ("a", "Return", "space"); the keys go to the window that has the keyboard focus."""

    def __init__(self, session):
        self.x = _X11(session.env["DISPLAY"])

    def key(self, name, pressed):
        code = self.x.x11.XKeysymToKeycode(self.x.display, self.x.x11.XStringToKeysym(name.encode()))
        if not code:
            raise AssertionError("no key for " + name)
        self.x.xtst.XTestFakeKeyEvent(self.x.display, code, 1 if pressed else 0, 0)
        self.x.x11.XSync(self.x.display, 0)

    def press(self, name):
        self.key(name, True)
        self.key(name, False)

    def type(self, text):
        """Presses and releases the key of each lower-case letter or digit of `text`."""
        for letter in text:
            self.press(letter)

    def close(self):
        self.x.close()
