"""The Wayland side of whole-program tests: weston as the compositor whose client the program is,
with no X display for the program at all (GTK's Wayland backend, no XWayland).

    compositor = Weston.start(session)                 # headless: no screen, no seat
    compositor = Weston.start(session, backend="x11")  # weston's output is a window at (0, 0) on
                                                       # the session's Xvfb, a little smaller than
                                                       # the screen; its seat is the X pointer
    pointer = compositor.open_pointer()                # windowing.Pointer on that Xvfb (x11 only)
    compositor.screenshot("sign-in")                   # the compositor's own picture of its output
    compositor.window_rect()                           # where the program's window is in it

Starting weston changes the session's environment for every later program of the session:
WAYLAND_DISPLAY names weston's socket, GDK_BACKEND is "wayland" and DISPLAY is gone.

A Wayland client cannot read where its window is, so moves are measured in the compositor's
picture: weston paints its background one colour that no page uses (magenta) and has no panel,
so the window is the block of rows and columns that hold many pixels of another colour. The
pointer's image, drawn into the picture too, is far too small to count as such a row or column.
Screenshots are kept in <build>/screenshots/wayland/ to be looked at.
"""

import glob
import os
import shutil
import socket
import subprocess
import tempfile
import unittest

import driver
import windowing

BACKGROUND = (0xFF, 0x00, 0xFF)
# A row or column of the window holds at least this many pixels that are not the background; the
# pointer's image is at most 32 pixels wide and high, the window at least 640.
_WINDOW_LINE = 100
SCREENSHOTS = os.path.join(driver.BUILD_DIR, "screenshots", "wayland")

_CONFIG = """[core]
idle-time=0
[shell]
background-color=0xff{:02x}{:02x}{:02x}
panel-position=none
locking=false
animation=none
close-animation=none
startup-animation=none
focus-animation=none
""".format(*BACKGROUND)


class Weston:
    # The output's size. Weston's X11 backend follows the X pointer by its motion relative to
    # where it last entered weston's window, so that window leaves room on the screen to enter it
    # from.
    width, height = driver.SCREEN[0] - 80, driver.SCREEN[1] - 40

    def __init__(self, session, backend, process, socket_name, x_display):
        self.session, self.backend, self.process = session, backend, process
        self.socket_name, self.x_display = socket_name, x_display

    @classmethod
    def start(cls, session, backend="headless"):
        if not shutil.which("weston"):
            raise unittest.SkipTest("weston is not installed")
        config = os.path.join(session.root, "weston.ini")
        with open(config, "w") as f:
            f.write(_CONFIG)
        name = "mirel-wayland-0"
        width, height = cls.width, cls.height
        # The pixel renderer draws the background's colour exactly; --debug lets any client take
        # screenshots (weston-screenshooter).
        argv = ["weston", f"--backend={backend}-backend.so", "--use-pixman", f"--socket={name}",
                f"--config={config}", f"--width={width}", f"--height={height}", "--idle-time=0", "--debug"]
        log = open(os.path.join(session.root, "weston.log"), "wb")
        try:
            process = session.start_process(argv, stdout=log, stderr=subprocess.STDOUT)
        finally:
            log.close()
        x_display = session.env.get("DISPLAY") if backend == "x11" else None
        compositor = cls(session, backend, process, name, x_display)
        path = os.path.join(session.env["XDG_RUNTIME_DIR"], name)
        driver.wait_until(lambda: compositor._accepts(path), message="weston's socket")
        session.env["WAYLAND_DISPLAY"] = name
        session.env["GDK_BACKEND"] = "wayland"
        session.env.pop("DISPLAY", None)
        # The shell's own client paints the background; until then a picture is black.
        try:
            driver.wait_until(compositor._background_painted, message="weston's desktop")
        except AssertionError as error:
            raise AssertionError(f"{error}; weston's log:\n{compositor.log()}") from None
        if x_display:
            # Into weston's window from outside: the crossing tells weston where the pointer is.
            pointer = windowing.Pointer(session, display=x_display)
            try:
                pointer.move(width + 40, height + 20)
                pointer.move(width // 2, height // 2)
            finally:
                pointer.close()
        return compositor

    def _accepts(self, path):
        if self.process.poll() is not None:
            raise AssertionError("weston ended: " + self.log())
        probe = socket.socket(socket.AF_UNIX)
        try:
            probe.connect(path)
            return True
        except OSError:
            return False
        finally:
            probe.close()

    def _background_painted(self):
        # Nothing but the pointer's image on the background.
        return sum(self._mask(self.screenshot())) < 32 * 32 * 255

    def log(self):
        with open(os.path.join(self.session.root, "weston.log"), "rb") as f:
            return f.read().decode(errors="replace")

    def open_pointer(self, case):
        """The pointer of the Xvfb that weston's window is on, closed with the test."""
        if not self.x_display:
            raise AssertionError("a headless weston has no pointer")
        pointer = windowing.Pointer(self.session, display=self.x_display)
        case.addCleanup(pointer.close)
        return pointer

    def screenshot(self, name=None):
        """The compositor's picture of its output, as a PNG file's path; with `name` also kept as
        <build>/screenshots/wayland/<name>.png."""
        folder = tempfile.mkdtemp(prefix="shot-", dir=self.session.root)
        subprocess.run(["weston-screenshooter"], cwd=folder, env=self.session.env, check=True, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        path = glob.glob(os.path.join(folder, "*.png"))[0]
        if name:
            os.makedirs(SCREENSHOTS, exist_ok=True)
            shutil.copyfile(path, os.path.join(SCREENSHOTS, name + ".png"))
        return path

    def _convert(self, path, arguments, depth):
        data = subprocess.run(["convert", path, *arguments[:-1], "-depth", "8", arguments[-1]], check=True,
                              stdout=subprocess.PIPE).stdout
        if len(data) != self.width * self.height * depth:
            raise AssertionError(f"a picture of {len(data)} bytes from a {self.width}x{self.height} output")
        return data

    def _mask(self, path):
        """One byte a pixel: 0 for the background, 255 for anything else."""
        colour = "#{:02x}{:02x}{:02x}".format(*BACKGROUND)
        return self._convert(path, ["-fill", "black", "+opaque", colour, "-fill", "white", "-opaque", colour, "-negate",
                                    "-colorspace", "gray", "gray:-"], 1)

    def window_rect(self, name=None):
        """(x, y, width, height) of the program's window in the output, or None when no window is
        on the screen."""
        mask = self._mask(self.screenshot(name))
        width, height = self.width, self.height
        rows = [mask[y * width:(y + 1) * width].count(255) for y in range(height)]
        columns = [mask[x::width].count(255) for x in range(width)]
        window_rows = [y for y, count in enumerate(rows) if count >= _WINDOW_LINE]
        window_columns = [x for x, count in enumerate(columns) if count >= _WINDOW_LINE]
        if not window_rows or not window_columns:
            return None
        return (window_columns[0], window_rows[0], window_columns[-1] - window_columns[0] + 1,
                window_rows[-1] - window_rows[0] + 1)
