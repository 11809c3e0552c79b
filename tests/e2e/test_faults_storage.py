"""Storage faults in the real program: a read-only data folder and a full disk, at start and
while it runs, and kill -9 at random moments of a wipe. A save that fails keeps the change for
the run, says why in the log and replaces nothing: the next start finds the old files intact."""

import json
import os
import random
import signal
import subprocess
import time

from driver import MIREL, SOURCE_DIR, process_tree, wait_until
from fixtures import MirelTestCase

STORAGE_USER = "return localStorage.getItem('mirel_user')"


def run_quietly(*argv):
    return subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


class StorageFault:
    """One way to break the data folder; `apply()` breaks it, `lift()` mends it. `reason` is the
    system's text for the failed save."""

    def __init__(self, test):
        self.test = test
        self.folder = test.data_folder

    def app_env(self):
        return None


class ReadOnlyFolder(StorageFault):
    def __init__(self, test):
        super().__init__(test)
        self.mounted = False
        # Without mounts, permissions make a folder read-only, except for root.
        self.by_mount = os.environ.get("MIREL_TEST_NO_MOUNTS") != "1" and os.geteuid() == 0
        self.reason = "Read-only file system" if self.by_mount else "Permission denied"

    def available(self):
        if not self.by_mount:
            return os.geteuid() != 0
        if not run_quietly("mount", "--bind", self.folder, self.folder):
            return False
        run_quietly("umount", self.folder)
        return True

    def apply(self):
        if self.by_mount:
            self.test.assertTrue(run_quietly("mount", "--bind", self.folder, self.folder))
            self.mounted = True
            self.test.assertTrue(run_quietly("mount", "-o", "remount,bind,ro", self.folder))
        else:
            os.chmod(self.folder, 0o500)

    def lift(self):
        if self.mounted:
            run_quietly("umount", self.folder)
            self.mounted = False
        elif not self.by_mount:
            os.chmod(self.folder, 0o700)


class FullDisk(StorageFault):
    """A small tmpfs over the data folder, filled up; where nothing can be mounted, a preloaded
    shim (tests/tools/enospc_shim.c) fails the program's writes there instead."""

    reason = "No space left on device"

    def __init__(self, test):
        super().__init__(test)
        self.mounted = False
        self.filler = None
        self.by_mount = os.environ.get("MIREL_TEST_NO_MOUNTS") != "1" and self._can_mount()
        if not self.by_mount:
            self.switch = os.path.join(test.root, "disk-full")
            self.shim = os.path.join(test.root, "enospc_shim.so")
            subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", self.shim,
                            os.path.join(SOURCE_DIR, "tests", "tools", "enospc_shim.c"), "-ldl"], check=True)

    def _can_mount(self):
        probe = os.path.join(self.test.root, "mount-probe")
        os.makedirs(probe, exist_ok=True)
        if not run_quietly("mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", probe):
            return False
        run_quietly("umount", probe)
        return True

    def available(self):
        return True

    def app_env(self):
        if self.by_mount:
            return None
        return {"LD_PRELOAD": self.shim, "MIREL_TEST_FULL_FOLDER": self.folder, "MIREL_TEST_FULL_SWITCH": self.switch}

    def apply(self):
        if not self.by_mount:
            open(self.switch, "w").close()
            return
        if not self.mounted:
            kept = {name: self.test.read_data_file(name) for name in os.listdir(self.folder)
                    if os.path.isfile(self.test.data_path(name))}
            self.test.assertTrue(run_quietly("mount", "-t", "tmpfs", "-o", "size=256k,mode=0700", "tmpfs", self.folder))
            self.mounted = True
            for name, content in kept.items():
                self.test.write_data_file(name, content)
        self.filler = self.test.data_path("filler")
        fd = os.open(self.filler, os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while os.write(fd, b"\0" * 4096):
                pass
        except OSError:
            pass  # full
        finally:
            os.close(fd)

    def lift(self):
        if self.by_mount and self.filler:
            os.remove(self.filler)
            self.filler = None
        elif not self.by_mount and os.path.exists(self.switch):
            os.remove(self.switch)

    def unmount(self):
        if self.mounted:
            run_quietly("umount", self.folder)
            self.mounted = False


class SaveFaultTests(MirelTestCase):
    def saved_state(self):
        """alice signed in, notifications on, files on disk; returns their bytes."""
        app = self.start_signed_in()
        app.invoke("mail", "set_flag", {"key": "notifications", "value": True})
        app.stop()
        return {name: self.read_data_file(name) for name in ("settings.json", "accounts.bin")}

    def restore(self, files):
        for name in os.listdir(self.data_folder):
            os.remove(self.data_path(name))
        for name, content in files.items():
            self.write_data_file(name, content)

    def start_resumed(self, fault):
        app = self.start_app(env=fault.app_env())
        app.wait_for_view("mail", timeout=40)
        self.assertIn('"alice"', app.eval("mail", STORAGE_USER))
        return app

    def output(self, app):
        """The program's standard output and error."""
        with open(app.output_path, "rb") as f:
            return f.read().decode(errors="replace")

    def test_a_save_into_a_read_only_or_full_data_folder_keeps_the_old_files(self):
        files = self.saved_state()
        cases = [
            ("read-only at start", ReadOnlyFolder, True),
            ("read-only while running", ReadOnlyFolder, False),
            ("disk full at start", FullDisk, True),
            ("disk full while running", FullDisk, False),
        ]
        for what, kind, at_start in cases:
            with self.subTest(what):
                fault = kind(self)
                if not fault.available():
                    self.skipTest("this environment can make no read-only folder for root")
                self.restore(files)
                self.addCleanup(getattr(fault, "unmount", fault.lift))
                self.addCleanup(fault.lift)
                if at_start:
                    fault.apply()
                app = self.start_resumed(fault)
                if not at_start:
                    fault.apply()

                # What the page sees is the quiet fallback: the change holds for this run.
                self.assertEqual(app.invoke("mail", "set_flag", {"key": "notifications", "value": False}), {"ok": None})
                self.assertFalse(app.invoke("mail", "get_settings")["ok"]["notifications"])
                self.assertEqual(app.invoke("mail", "remove_account", {"username": "alice"}), {"ok": []})
                # The log says why: in startup.log where a line still fits, else on standard error.
                logged = self.log_lines() + self.output(app).splitlines()
                for name, operation in (("settings.json", "save_settings"), ("accounts.bin", "save_accounts")):
                    line = next((line for line in logged if line.startswith(operation + ": failed: ")), None)
                    self.assertIsNotNone(line, f"no failure logged for {name}: {logged}")
                    self.assertIn(self.data_path(name), line)
                    self.assertTrue(line.endswith(": " + fault.reason), line)
                # Nothing was replaced, and nothing half-written was left beside the files.
                for name, content in files.items():
                    self.assertEqual(self.read_data_file(name), content, name)
                self.assertLessEqual(set(os.listdir(self.data_folder)) - {"filler"},
                                     {"settings.json", "accounts.bin", "startup.log"})
                self.assertEqual(app.invoke("mail", "list_accounts"), {"ok": [{"username": "alice", "active": True}]})
                app.stop()

                fault.lift()
                app = self.start_resumed(fault)
                self.assertTrue(app.invoke("mail", "get_settings")["ok"]["notifications"])
                # Once the folder takes writes again, saves go through.
                self.assertEqual(app.invoke("mail", "set_flag", {"key": "close_to_tray", "value": False}), {"ok": None})
                self.assertEqual(json.loads(self.read_data_file("settings.json"))["close_to_tray"], False)
                app.stop()
                if hasattr(fault, "unmount"):
                    fault.unmount()


class WipeKillTests(MirelTestCase):
    def mirel_processes(self, control_path):
        """The pids of the program's processes (the first and a restarted one) of this session."""
        marker = ("MIREL_TEST_CONTROL=" + control_path).encode() + b"\0"
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.readlink(f"/proc/{entry}/exe") != os.path.realpath(MIREL):
                    continue
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if marker in f.read():
                        found.append(int(entry))
            except OSError:
                continue
        return found

    def kill_all(self, control_path):
        """Kills the program's processes until a look finds none. Only they start the program
        (a restart), and a process that is to be killed starts nothing more, so none comes later."""
        def none_left():
            pids = self.mirel_processes(control_path)
            for pid in pids:
                for member in process_tree(pid):
                    try:
                        os.kill(member, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
            return not pids
        wait_until(none_left, 30, interval=0.02, message="the program's processes to end")

    def test_kill_during_a_wipe_leaves_the_old_state_or_the_wiped_one(self):
        app = self.start_signed_in()
        app.invoke("mail", "set_flag", {"key": "notifications", "value": False})
        app.stop()
        files = {name: self.read_data_file(name) for name in ("settings.json", "accounts.bin")}

        rng = random.Random(20240607)
        outcomes = set()
        for delay in [0.0] + [rng.uniform(0.0, 1.2) for _ in range(5)]:
            with self.subTest(delay=round(delay, 3)):
                for name in os.listdir(self.data_folder):
                    os.remove(self.data_path(name))
                for name, content in files.items():
                    self.write_data_file(name, content)
                app = self.start_app()
                app.wait_for_view("mail", timeout=40)
                app.invoke_later("mail", "wipe_local_data")
                app._expect_end()  # the program restarts itself
                time.sleep(delay)
                self.kill_all(app.control_path)
                app.kill()

                again = self.start_app()
                try:
                    wait_until(lambda: again.view_labels() in (["mail"], ["auth"]), 40,
                               message="a view after splash")
                    label = again.view_labels()[0]
                    again.wait_for_view(label, timeout=30)
                    accounts = again.invoke(label, "list_accounts")["ok"]
                    # A kill in the middle of writing the wipe flag leaves its temporary file
                    # beside it; the next start removes it.
                    present = set(os.listdir(self.data_folder)) - {"startup.log"}
                    if label == "mail":
                        outcomes.add("old")
                        self.assertIn('"alice"', again.eval("mail", STORAGE_USER))
                        self.assertEqual(accounts, [{"username": "alice", "active": True}])
                        self.assertEqual(present, {"settings.json", "accounts.bin"})
                        self.assertFalse(again.invoke("mail", "get_settings")["ok"]["notifications"])
                    else:
                        outcomes.add("wiped")
                        self.assertEqual(accounts, [])
                        self.assertEqual(present, set(), "a wipe leaves no data file behind")
                        self.assertTrue(again.invoke("auth", "get_settings")["ok"]["notifications"])
                finally:
                    # A failed case must not leave its program running: the next case's start
                    # would hand over to it and end.
                    again.stop()
        print("wipe outcomes:", sorted(outcomes))


if __name__ == "__main__":
    import unittest
    unittest.main()
