"""The uninstaller beside the installed executable.

A per-user install leaves a manifest beside it, and it removes exactly what the manifest lists:
files whose content is still what was installed, links that still point where they pointed, then
the folders the install created once they are empty. Without a manifest the program came from the
system's package: PackageKit on the system bus is asked to remove it, and where PackageKit is
missing or fails the user is told the one command to run.

These tests run the built uninstaller on hand-made installs; test_install.py runs it on a real one.
"""

import hashlib
import os
import shutil
import subprocess

import desktop
import driver
from fixtures import MirelTestCase
from gi.repository import Gio, GLib

UNINSTALL = os.path.join(driver.BUILD_DIR, "src", "uninstall", "uninstall")
HEADER = "mirel-install-manifest 1\n"
COMMAND_MESSAGE = "To remove Mirel Mail, run: sudo apt remove mirel"


def tree(root):
    """Every path under root, relative, folders ending in "/", links as "path -> target"."""
    found = set()
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            if os.path.islink(path):
                found.add(f"{relative} -> {os.readlink(path)}")
            elif os.path.isdir(path):
                found.add(relative + "/")
            else:
                found.add(relative)
    return found


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class HandMadeInstall:
    """An install under a prefix as the install step leaves it: the uninstaller in lib/mirel with
    its manifest, a few files and a link. share/ and share/common/ exist before the install (the
    user's own file is in there); the install creates lib/, lib/mirel/, bin/ and share/mirel/."""

    before = {"share/", "share/common/", "share/common/users-own-file"}

    def __init__(self, root):
        self.prefix = os.path.join(root, "prefix")
        self.uninstall = os.path.join(self.prefix, "lib", "mirel", "uninstall")
        self.manifest = os.path.join(self.prefix, "lib", "mirel", "install-manifest")
        write(self.path("share/common/users-own-file"), b"not installed by mirel\n")
        os.makedirs(os.path.dirname(self.uninstall))
        shutil.copy2(UNINSTALL, self.uninstall)
        write(self.path("share/mirel/data.txt"), b"installed data\n")
        write(self.path("share/common/installed.txt"), b"installed into a shared folder\n")
        os.makedirs(self.path("bin"))
        os.symlink("../lib/mirel/uninstall", self.path("bin/mirel"))
        self.lines = [
            f"file\t{sha256(self.uninstall)}\tlib/mirel/uninstall",
            f"file\t{sha256(self.path('share/mirel/data.txt'))}\tshare/mirel/data.txt",
            f"file\t{sha256(self.path('share/common/installed.txt'))}\tshare/common/installed.txt",
            "link\t../lib/mirel/uninstall\tbin/mirel",
            "folder\tlib", "folder\tlib/mirel", "folder\tbin", "folder\tshare/mirel",
        ]
        self.write_manifest(self.lines)

    def path(self, relative):
        return os.path.join(self.prefix, relative)

    def write_manifest(self, lines, header=HEADER):
        with open(self.manifest, "w") as f:
            f.write(header + "".join(line + "\n" for line in lines))

    def run(self, env):
        return subprocess.run([self.uninstall], env=env, capture_output=True, text=True, timeout=30)


class PerUserUninstallTests(MirelTestCase):
    def test_removes_exactly_the_listed_files_and_the_folders_the_install_created(self):
        install = HandMadeInstall(self.root)
        result = install.run(self.env)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(tree(install.prefix), HandMadeInstall.before)
        self.assertIn("Mirel Mail was removed from " + install.prefix, result.stdout)

    def test_keeps_what_changed_or_was_added_since_the_install(self):
        install = HandMadeInstall(self.root)
        write(install.path("share/mirel/data.txt"), b"edited by the user\n")
        os.remove(install.path("bin/mirel"))
        os.symlink("/usr/bin/true", install.path("bin/mirel"))
        write(install.path("lib/mirel/added-later"), b"not installed by mirel\n")
        result = install.run(self.env)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(tree(install.prefix), HandMadeInstall.before | {
            "share/mirel/", "share/mirel/data.txt", "bin/", "bin/mirel -> /usr/bin/true",
            "lib/", "lib/mirel/", "lib/mirel/added-later"})
        for kept in ("share/mirel/data.txt (changed since it was installed)",
                     "bin/mirel (changed since it was installed)", "lib/mirel (not empty)"):
            self.assertIn("Kept " + install.path(kept), result.stdout)

    def test_nothing_is_reached_through_a_link_in_place_of_a_folder(self):
        # The folder is moved out of the prefix and a link to it put in its place: the files there
        # still have the recorded content, and the manifest lists an empty folder there too.
        for part in ("share", "share/mirel"):
            with self.subTest(part):
                root = os.path.join(self.root, part.replace("/", "-"))
                install = HandMadeInstall(root)
                outside = os.path.join(root, "outside")
                os.rename(install.path(part), outside)
                os.symlink(outside, install.path(part))
                os.makedirs(os.path.join(outside, "empty"))
                install.write_manifest(install.lines + [f"folder\t{part}/empty"])
                outside_before = tree(outside)
                result = install.run(self.env)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(tree(outside), outside_before)
                # Everything else the install placed is gone.
                self.assertEqual(tree(install.prefix), {
                    path for path in HandMadeInstall.before if not (path + "/").startswith(part + "/")
                } | {f"{part} -> {outside}"})
                for kept in (f"{part}/empty", "share/mirel/data.txt"):
                    self.assertIn(f"Kept {install.path(kept)} (reached through the link {install.path(part)})",
                                  result.stdout)

    def test_a_manifest_that_is_not_sound_removes_nothing(self):
        cases = [
            ("a path out of the prefix", HEADER, "file\t%s\t../outside" % ("0" * 64)),
            ("an absolute path", HEADER, "file\t%s\t/etc/hostname" % ("0" * 64)),
            ("a dot part", HEADER, "folder\tshare/./mirel"),
            ("an empty part", HEADER, "folder\tshare//mirel"),
            ("the prefix itself", HEADER, "folder\t."),
            ("an unknown entry", HEADER, "remove\teverything"),
            ("a malformed checksum", HEADER, "file\tnot-a-checksum\tshare/mirel/data.txt"),
            ("another format", "mirel-install-manifest 2\n", "folder\tshare/mirel"),
        ]
        for name, header, bad_line in cases:
            with self.subTest(name):
                root = os.path.join(self.root, name.replace(" ", "-"))
                install = HandMadeInstall(root)
                install.write_manifest(install.lines + [bad_line], header=header)
                before = tree(install.prefix)
                result = install.run(self.env)
                self.assertEqual(result.returncode, 1)
                self.assertIn("nothing was removed", result.stderr)
                self.assertEqual(tree(install.prefix), before)


PACKAGEKIT_XML = """<node><interface name="org.freedesktop.PackageKit">
  <method name="CreateTransaction"><arg name="object_path" type="o" direction="out"/></method>
</interface></node>"""

TRANSACTION_XML = """<node><interface name="org.freedesktop.PackageKit.Transaction">
  <method name="SetHints"><arg name="hints" type="as" direction="in"/></method>
  <method name="Resolve">
    <arg name="filter" type="t" direction="in"/><arg name="packages" type="as" direction="in"/>
  </method>
  <method name="RemovePackages">
    <arg name="transaction_flags" type="t" direction="in"/><arg name="package_ids" type="as" direction="in"/>
    <arg name="allow_deps" type="b" direction="in"/><arg name="autoremove" type="b" direction="in"/>
  </method>
  <signal name="Package"><arg type="u"/><arg type="s"/><arg type="s"/></signal>
  <signal name="ErrorCode"><arg type="u"/><arg type="s"/></signal>
  <signal name="Finished"><arg type="u"/><arg type="u"/></signal>
</interface></node>"""

INSTALLED_ID = "mirel;1.0.0;amd64;installed:local"


class FakePackageKit:
    """PackageKit on a private system bus: records each transaction call; Resolve finds mirel
    installed, RemovePackages succeeds, or fails with `refusal` as PackageKit reports a denied
    authorisation."""

    def __init__(self, services, refusal=None):
        self.services = services
        self.refusal = refusal
        self.calls = []
        self.transactions = 0
        services.in_loop(self._start)

    def _start(self):
        self.connection = desktop.connect(self.services.address)
        manager = Gio.DBusNodeInfo.new_for_xml(PACKAGEKIT_XML).interfaces[0]
        self.transaction = Gio.DBusNodeInfo.new_for_xml(TRANSACTION_XML).interfaces[0]
        self.connection.register_object("/org/freedesktop/PackageKit", manager, self._manager_call, None, None)
        self.connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", GLib.Variant("(su)", ("org.freedesktop.PackageKit", 4)),
                                  GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)

    def _manager_call(self, connection, sender, path, interface, method, parameters, invocation):
        self.transactions += 1
        transaction = f"/{self.transactions}"
        connection.register_object(transaction, self.transaction, self._transaction_call, None, None)
        invocation.return_value(GLib.Variant("(o)", (transaction,)))

    def _transaction_call(self, connection, sender, path, interface, method, parameters, invocation):
        self.calls.append((method, parameters.unpack()))
        invocation.return_value(None)

        def emit(signal, signature, values):
            connection.emit_signal(None, path, interface, signal, GLib.Variant(signature, values))
        if method == "Resolve":
            if "mirel" in parameters.unpack()[1]:
                emit("Package", "(uss)", (1, INSTALLED_ID, "desktop client"))
            emit("Finished", "(uu)", (1, 5))
        elif method == "RemovePackages":
            if self.refusal:
                emit("ErrorCode", "(us)", (19, self.refusal))
                emit("Finished", "(uu)", (2, 5))
            else:
                emit("Finished", "(uu)", (1, 5))


class SystemPackageUninstallTests(MirelTestCase):
    notifications = "record"

    def setUp(self):
        super().setUp()
        # A system install: the uninstaller in the program folder, without a manifest.
        folder = os.path.join(self.root, "usr", "lib", "mirel")
        os.makedirs(folder)
        self.uninstall = shutil.copy2(UNINSTALL, folder)
        system = os.path.join(self.root, "system-bus")
        os.makedirs(system)
        self.system_bus = driver.PrivateBus(system, self.env)
        self.addCleanup(self.system_bus.stop)
        self.env = dict(self.env, DBUS_SYSTEM_BUS_ADDRESS=self.system_bus.address)

    def run_uninstall(self):
        return subprocess.run([self.uninstall], env=self.env, capture_output=True, text=True, timeout=60)

    def start_packagekit(self, refusal=None):
        services = desktop.Services(self.system_bus.address)
        self.addCleanup(services.close)
        return FakePackageKit(services, refusal)

    def test_without_packagekit_the_user_is_told_the_command(self):
        result = self.run_uninstall()
        self.assertEqual(result.returncode, 1)
        self.assertIn(COMMAND_MESSAGE, result.stdout)
        note = self.session.notifications.wait_for(1)[0]
        self.assertEqual((note.summary, note.body), ("Mirel Mail", COMMAND_MESSAGE))

    def test_packagekit_removes_the_installed_package(self):
        packagekit = self.start_packagekit()
        result = self.run_uninstall()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Mirel Mail was removed.", result.stdout)
        self.assertIn(("Resolve", (1 << 2, ["mirel"])), packagekit.calls)
        self.assertIn(("SetHints", (["interactive=true"],)), packagekit.calls)
        # Only this package: nothing that depends on it, nothing left unused by it.
        self.assertEqual(packagekit.calls[-1], ("RemovePackages", (0, [INSTALLED_ID], False, False)))

    def test_a_refused_removal_tells_the_reason_and_the_command(self):
        self.start_packagekit(refusal="Not authorized")
        result = self.run_uninstall()
        self.assertEqual(result.returncode, 1)
        self.assertIn("The package manager did not remove Mirel Mail: Not authorized", result.stderr)
        self.assertIn(COMMAND_MESSAGE, result.stdout)
        self.assertEqual(self.session.notifications.wait_for(1)[0].body, COMMAND_MESSAGE)
