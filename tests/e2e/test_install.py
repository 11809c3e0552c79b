"""Installing the program: the install rules place it under a prefix (here a staged DESTDIR
install), the desktop recognises what they place, the installed program starts and shows its
window, and the installed uninstaller leaves the prefix as it was before."""

import os
import re
import struct
import subprocess

import driver
from fixtures import MirelTestCase
from test_uninstall import tree, write

APP_ID = driver.APP_ID
VERSION = driver.BUILD_CACHE.get("CMAKE_PROJECT_VERSION", "")
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
# The prefix the installed files name (the desktop entry's Exec); they are staged under DESTDIR.
PREFIX = "/opt/mirel-test"

INSTALLED = {
    "bin/mirel -> ../lib/mirel/mirel",
    "lib/mirel/mirel",
    "lib/mirel/uninstall",
    "lib/mirel/install-manifest",
    f"share/applications/{APP_ID}.desktop",
    f"share/metainfo/{APP_ID}.metainfo.xml",
    f"share/icons/hicolor/scalable/apps/{APP_ID}.svg",
    "share/man/man1/mirel.1.gz",
    "share/doc/mirel/copyright",
    "share/doc/mirel/changelog.gz",
    "share/doc/mirel/OFL-Inter.txt",
    "share/doc/mirel/OFL-Newsreader.txt",
} | {f"share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png" for size in ICON_SIZES}


def desktop_entry(path):
    with open(path) as f:
        lines = f.read().splitlines()
    assert lines[0] == "[Desktop Entry]", lines[0]
    return dict(line.split("=", 1) for line in lines[1:] if "=" in line)


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    assert header[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", header[16:24])


def window_classes(env):
    """The WM_CLASS (instance, class) of every top-level window on the display that has one."""
    listing = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True, text=True,
                             check=True).stdout
    return re.findall(r'^\s+0x[0-9a-f]+ .*?\("([^"]*)" "([^"]*)"\)', listing, re.M)


class InstallTests(MirelTestCase):
    def test_install_start_and_uninstall_leave_the_prefix_as_it_was(self):
        stage = os.path.join(self.root, "stage")
        prefix = stage + PREFIX
        # The prefix already holds another program's files, in folders the install also uses.
        write(os.path.join(prefix, "bin", "other-tool"), b"#!/bin/sh\n")
        write(os.path.join(prefix, "share", "applications", "other.desktop"), b"[Desktop Entry]\n")
        write(os.path.join(prefix, "share", "doc", "other", "README"), b"another program\n")
        before = tree(stage)

        install = subprocess.run(["cmake", "--install", driver.BUILD_DIR, "--prefix", PREFIX],
                                 env=dict(os.environ, DESTDIR=stage), capture_output=True, text=True, timeout=300)
        self.assertEqual(install.returncode, 0, install.stdout + install.stderr)
        added = {path for path in tree(prefix) if not path.endswith("/")} - {
            os.path.relpath(os.path.join(stage, path.split(" -> ")[0]), prefix) for path in before}
        self.assertEqual(added, INSTALLED)

        for size in ICON_SIZES:
            self.assertEqual(png_size(f"{prefix}/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png"), (size, size))

        entry_path = f"{prefix}/share/applications/{APP_ID}.desktop"
        validation = subprocess.run(["desktop-file-validate", entry_path], capture_output=True, text=True)
        self.assertEqual((validation.returncode, validation.stdout), (0, ""), validation.stdout)
        entry = desktop_entry(entry_path)
        self.assertEqual({key: entry.get(key) for key in ("Name", "Icon", "Exec", "Categories", "Type")}, {
            "Name": "Mirel Mail", "Icon": APP_ID, "Exec": PREFIX + "/bin/mirel", "Categories": "Network;Email;",
            "Type": "Application"})

        metainfo = f"{prefix}/share/metainfo/{APP_ID}.metainfo.xml"
        validation = subprocess.run(["appstreamcli", "validate", "--no-net", "--strict", metainfo],
                                    capture_output=True, text=True)
        self.assertEqual(validation.returncode, 0, validation.stdout + validation.stderr)
        with open(metainfo) as f:
            text = f.read()
        self.assertIn(f'<release version="{VERSION}"', text)
        self.assertIn(f'<launchable type="desktop-id">{APP_ID}.desktop</launchable>', text)

        # The installed program, started through the link the entry names.
        executable = stage + entry["Exec"]
        app = self.start_app(executable=executable, env={"XDG_DATA_DIRS": f"{prefix}/share:/usr/share"})
        app.wait_for_view("splash", loaded=False)
        driver.wait_until(lambda: app.window()["visible"], message="the installed program's window")
        # The desktop matches the window to its entry by the window's class.
        driver.wait_until(lambda: any(entry["StartupWMClass"] in names for names in window_classes(self.env)),
                          message=lambda: f"a window of class {entry['StartupWMClass']}: {window_classes(self.env)}")
        # Asked while the program runs, a second copy answers itself instead of handing over.
        version = subprocess.run([executable, "--version"], env=self.env, capture_output=True, text=True, timeout=20)
        self.assertEqual((version.returncode, version.stdout), (0, f"mirel (Mirel Mail) {VERSION}\n"))
        app.stop()

        uninstall = subprocess.run([f"{prefix}/lib/mirel/uninstall"], env=self.env, capture_output=True, text=True,
                                   timeout=60)
        self.assertEqual(uninstall.returncode, 0, uninstall.stdout + uninstall.stderr)
        self.assertEqual(tree(stage), before)
