"""What the program's other processes inherit: the web engine's processes get no core dumps
and no development seed; without a render node the UI process loads no OpenGL driver, and what
tells GTK and the engine so stays with the program's own processes."""

import glob
import json
import os
import re
import resource
import signal

from driver import process_tree, wait_until
from fixtures import SESSION, MirelTestCase

SEED_SECRET = "seed-session-token-0123456789abcdef"
SEED = json.dumps({"user": json.dumps({"username": "seeded", "session_token": SEED_SECRET}),
                   "priv": "seed-priv", "pub": "seed-pub", "enc": "{}"})


def children(app):
    return [pid for pid in process_tree(app.process.pid) if pid != app.process.pid]


def read_proc(pid, name):
    try:
        with open(f"/proc/{pid}/{name}", "rb") as f:
            return f.read()
    except OSError:
        return None


def core_limit(pid):
    limits = read_proc(pid, "limits")
    if limits is None:
        return None
    match = re.search(rb"^Max core file size\s+(\S+)", limits, re.M)
    return match.group(1).decode()


def program_name(pid):
    return os.path.basename((read_proc(pid, "cmdline") or b"").split(b"\0")[0].decode(errors="replace"))


class CoreDumpTests(MirelTestCase):
    def setUp(self):
        super().setUp()
        # The test allows core files as far as the machine does, and runs the program in a folder
        # of its own, where a core file would land.
        soft, hard = resource.getrlimit(resource.RLIMIT_CORE)
        resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_CORE, (soft, hard))
        self.addCleanup(os.chdir, os.getcwd())
        self.workdir = os.path.join(self.root, "workdir")
        os.makedirs(self.workdir)
        os.chdir(self.workdir)

    def test_no_process_of_the_program_can_write_a_core_file(self):
        app = self.start_signed_in()

        def engine():
            found = {pid: program_name(pid) for pid in children(app)}
            return found if "WebKitNetworkProcess" in " ".join(found.values()) else None
        processes = wait_until(engine, message="the engine's processes")
        self.assertIn("WebKitWebProcess", " ".join(processes.values()))
        for pid in [app.process.pid, *processes]:
            limit = core_limit(pid)
            if limit is not None:
                self.assertEqual(limit, "0", f"the core size limit of {program_name(pid)} ({pid})")

        with open("/proc/sys/kernel/core_pattern") as f:
            pattern = f.read().strip()
        if pattern.startswith("|"):
            return  # a collector takes the cores; the limits above are what the test can see
        network = next(pid for pid, name in processes.items() if "WebKitNetworkProcess" in name)
        folder = os.readlink(f"/proc/{network}/cwd")
        folder = os.path.join(folder, os.path.dirname(pattern)) if not pattern.startswith("/") else os.path.dirname(pattern)
        prefix = os.path.basename(pattern).split("%", 1)[0]
        before = set(os.listdir(folder))
        os.kill(network, signal.SIGSEGV)
        # The kernel writes a core file while the process still holds its memory; the process
        # lets go of it, and its exe link with it, only after that.
        wait_until(lambda: not os.path.exists(f"/proc/{network}/exe"), message="the network process to end")
        self.assertEqual([name for name in set(os.listdir(folder)) - before if name.startswith(prefix)], [])
        self.assertIsNone(app.process.poll())


class DevelopmentSeedTests(MirelTestCase):
    def test_the_seed_reaches_no_other_process(self):
        self.start_service()
        app = self.start_app(env={"MIREL_DEV": "1", "MIREL_DEV_SEED": SEED})
        self.wait_for_log("mount_mail: ok")  # the seeded session
        wait_until(lambda: len(children(app)) >= 2, message="the engine's processes")

        def environments_with_the_seed(app):
            # The environment a process was started with: the test started the program with the
            # seed itself, so only the processes that the program started count.
            found = []
            for pid in process_tree(app.process.pid)[1:]:
                environment = read_proc(pid, "environ") or b""
                if b"MIREL_DEV_SEED" in environment or SEED_SECRET.encode() in environment:
                    found.append(program_name(pid))
            return found
        self.assertEqual(environments_with_the_seed(app), [])


class SoftwareRenderingTests(MirelTestCase):
    ENGINE_VARIABLES = ("GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_WEB_RENDER_DEVICE_FILE")
    GL_DRIVERS = (b"libEGL_mesa", b"libGLX_mesa", b"_dri.so", b"libLLVM")

    def setUp(self):
        super().setUp()
        if any(os.access(node, os.R_OK | os.W_OK) for node in glob.glob("/dev/dri/renderD*")):
            self.skipTest("a render node: the views composite on the GPU")

    def test_the_ui_process_maps_no_gl_driver_and_no_handler_inherits_the_engine_variables(self):
        self.start_service()
        app = self.start_app()
        app.wait_for_view("auth", timeout=40)
        # Opened from the first run and from the run after a restart, which inherits the first's
        # environment.
        for run in ("first", "restarted"):
            with self.subTest(run=run):
                opened = len(self.opened())
                self.assertEqual(app.invoke("auth", "open_data_folder"), {"ok": None})
                wait_until(lambda: len(self.opened()) > opened, message="the folder opened")
                handed = self.opened_environment()
                self.assertEqual([name for name in self.ENGINE_VARIABLES if name in handed], [])
            if run == "first":
                app.invoke_and_leave("auth", "wipe_local_data")
                app = self.attach_restarted_app(app)
                app.wait_for_view("auth", timeout=40)

        app.sign_in(SESSION)
        app.wait_for_address("mail", lambda address: address.endswith("/inbox.html"), message="the inbox")
        maps = read_proc(app.process.pid, "maps")
        self.assertEqual([name for name in self.GL_DRIVERS if name in maps], [])


if __name__ == "__main__":
    import unittest
    unittest.main()
