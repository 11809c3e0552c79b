"""Saved sessions in the real program: the account commands, the hand-off into the mail page,
resuming at the next start, wiping and deleting, and where secrets may go (the lock on close is
in test_closing.py)."""

import glob
import json
import os
import shutil
import signal
import threading
import urllib.parse

from driver import APP_ID, MIREL, SERVICE_ORIGIN, process_tree, wait_until
from fixtures import MirelTestCase, account_session

HOSTILE = 'quote " backslash \\ newline \n tab \t ümlaut ✓ 😀 sep \u2028 para \u2029 </script> \'single\''


RESUME_LOG = [
    "setup: start", "mount_splash: start", "mount_splash: ok",
    "setup: mount_splash returned ok, waiting for splash_ready", "splash_ready: invoked",
    "splash_ready: resuming saved session", "splash_ready: deferred mount_mail running", "mount_mail: start",
    "mount_mail: ok", "splash_ready: deferred mount_mail ok=true",
]

STORAGE_PROBE = """return {
  user: localStorage.getItem('mirel_user'), enc: localStorage.getItem('mirel_encrypted_priv'),
  pk: localStorage.getItem('mirel_pk'), priv: sessionStorage.getItem('mirel_private_key'),
  pub: sessionStorage.getItem('mirel_public_key'), origin: location.origin};"""


def files_holding(folder, secret):
    """The files under `folder` that hold `secret`, in the encodings the engine's stores use."""
    found = []
    for path in glob.glob(os.path.join(folder, "**"), recursive=True):
        if os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as f:
                content = f.read()
            if secret.encode() in content or secret.encode("utf-16-le") in content:
                found.append(path)
    return found


class AccountsTestCase(MirelTestCase):
    def sign_in(self, app, name, token=None):
        app.sign_in(account_session(name, token))

    def accounts(self, app, view="mail"):
        return app.invoke(view, "list_accounts")["ok"]


class AccountCommandTests(AccountsTestCase):
    def test_sign_in_hands_the_session_to_the_mail_page_and_resumes_at_the_next_start(self):
        app = self.start_signed_out()
        self.assertEqual(self.accounts(app, "auth"), [])
        self.assertFalse(os.path.exists(self.data_path("accounts.bin")), "listing must not create the store")
        values = {"user": json.dumps({"username": "alice", "session_token": "tok", "note": HOSTILE}),
                  "privKey": HOSTILE, "publicKey": "pub " + HOSTILE, "encryptedPriv": "enc " + HOSTILE}
        app.invoke_and_leave("auth", "auth_success", values)
        app.wait_for_view("mail", timeout=30)
        storage = app.eval("mail", STORAGE_PROBE)
        self.assertEqual(storage, {"user": values["user"], "enc": values["encryptedPriv"], "pk": None,
                                   "priv": values["privKey"], "pub": values["publicKey"], "origin": SERVICE_ORIGIN})
        blob = self.read_data_file("accounts.bin")
        self.assertNotIn(b"alice", blob)
        self.assertEqual(os.stat(self.data_path("accounts.bin")).st_mode & 0o777, 0o600)
        self.assertEqual(self.accounts(app), [{"username": "alice", "active": True}])

        app.stop()
        os.remove(self.data_path("startup.log"))
        app = self.start_app()
        app.wait_for_view("mail", timeout=30)
        self.assertEqual(self.log_lines(), RESUME_LOG)
        self.assertEqual(app.eval("mail", STORAGE_PROBE)["priv"], values["privKey"])

    def test_account_commands_edit_the_store_and_switch_views(self):
        app = self.start_signed_out()
        for name in ("alice", "bob"):
            if name != "alice":
                app.invoke_and_leave("mail", "add_account")
                app.wait_for_view("auth", timeout=30)
                self.assertEqual(app.invoke("auth", "has_saved_accounts"), {"ok": True})
            self.sign_in(app, name)
        self.assertEqual(self.accounts(app), [{"username": "alice", "active": False},
                                              {"username": "bob", "active": True}])
        # Signing in again with a saved name moves it to the end and makes it active.
        app.eval("mail", "localStorage.setItem('mirel_pk', 'stale')")
        app.invoke_and_leave("mail", "add_account")
        app.wait_for_view("auth", timeout=30)
        self.sign_in(app, "alice", token="second-token-of-alice")
        self.assertEqual(self.accounts(app), [{"username": "bob", "active": False},
                                              {"username": "alice", "active": True}])
        storage = app.eval("mail", STORAGE_PROBE)
        self.assertIsNone(storage["pk"])
        self.assertIn("second-token-of-alice", storage["user"])
        self.assertEqual(app.invoke("auth" if "auth" in app.view_labels() else "mail", "has_saved_accounts"),
                         {"ok": False}, "no add-account sign-in is in progress")

        cases = [
            ("switch to a name that is not saved", "switch_account", {"username": "carol"}, {"error": "not found"}),
            ("switch in another letter case", "switch_account", {"username": "BOB"}, {"error": "not found"}),
            ("remove a name that is not saved", "remove_account", {"username": "carol"},
             {"ok": [{"username": "bob", "active": False}, {"username": "alice", "active": True}]}),
        ]
        for what, command, args, expected in cases:
            with self.subTest(what):
                self.assertEqual(app.invoke("mail", command, args), expected)
        self.assertEqual(app.view_labels(), ["mail"])

        app.invoke_and_leave("mail", "switch_account", {"username": "bob"})
        wait_until(lambda: "bob" in (app.eval("mail", STORAGE_PROBE)["user"] or ""), message="bob's mail view")
        self.assertEqual(self.accounts(app), [{"username": "bob", "active": True},
                                              {"username": "alice", "active": False}])
        # Removing the active account makes the first remaining one active; the view stays.
        self.assertEqual(app.invoke("mail", "remove_account", {"username": "bob"}),
                         {"ok": [{"username": "alice", "active": True}]})
        self.assertIn("bob", app.eval("mail", STORAGE_PROBE)["user"])

        # Sign-out of the last account leaves an empty store and the sign-in view.
        app.invoke_and_leave("mail", "sign_out")
        app.wait_for_view("auth", timeout=30)
        self.assertEqual(self.accounts(app, "auth"), [])
        self.assertTrue(os.path.exists(self.data_path("accounts.bin")), "an empty store is still saved")
        self.assertEqual(app.invoke("auth", "cancel_add_account"), {"ok": False})
        self.assertEqual(app.view_labels(), ["auth"])

    def test_sign_out_with_two_accounts_shows_the_remaining_one(self):
        app = self.start_signed_in()
        app.invoke_and_leave("mail", "add_account")
        app.wait_for_view("auth", timeout=30)
        # Going back from an add-account sign-in returns to the current account.
        app.invoke_and_leave("auth", "cancel_add_account")
        app.wait_for_view("mail", timeout=30)
        self.assertEqual(app.invoke("mail", "has_saved_accounts"), {"ok": False})
        app.invoke_and_leave("mail", "add_account")
        app.wait_for_view("auth", timeout=30)
        self.sign_in(app, "bob")
        app.invoke_and_leave("mail", "sign_out")
        wait_until(lambda: "alice" in (app.eval("mail", STORAGE_PROBE)["user"] or ""), message="alice's mail view")
        self.assertEqual(self.accounts(app), [{"username": "alice", "active": True}])

    def test_auth_success_without_a_usable_user_name_saves_nothing_but_mounts_the_mail_view(self):
        app = self.start_signed_out()
        for user in ("not json", json.dumps({"name": "x"}), json.dumps({"username": ""}),
                     json.dumps({"username": 5}), json.dumps(["username"])):
            with self.subTest(user=user):
                mails = self.log_lines().count("mount_mail: ok")
                auths = self.log_lines().count("mount_auth: ok")
                app.invoke_and_leave("auth", "auth_success", dict(account_session("x"), user=user))
                # The reference mail page sends a visitor without a usable session to its login
                # page, which brings back the local sign-in view.
                wait_until(lambda: self.log_lines().count("mount_mail: ok") == mails + 1 and
                           self.log_lines().count("mount_auth: ok") == auths + 1, message="mail, then sign-in")
                app.wait_for_view("auth", timeout=30)
                self.assertEqual(app.invoke("auth", "list_accounts"), {"ok": []})
        self.assertFalse(os.path.exists(self.data_path("accounts.bin")))

    def test_the_hand_off_writes_nothing_into_a_document_of_another_origin(self):
        port = self.serve_page("<!doctype html><title>other</title><p>another origin</p>")
        app = self.start_signed_in()
        other = f"http://localhost:{port}/page"
        app.eval("mail", "location.href = %s" % json.dumps(other))
        wait_until(lambda: app.views()[0]["address"] == other and
                   app.eval("mail", "return document.readyState") == "complete", message="the other page")
        self.assertEqual(app.eval("mail", STORAGE_PROBE),
                         {"user": None, "enc": None, "pk": None, "priv": None, "pub": None,
                          "origin": f"http://localhost:{port}"})


class LifecycleTests(AccountsTestCase):
    TOKEN = "token-to-be-erased-0123456789abcdef"

    def session_traces(self):
        """The files of the session's own folders (HOME and the XDG folders) that hold the
        session token, in the encodings the engine's stores use."""
        return [os.path.relpath(path, self.root) for folder in ("home", "config", "data", "cache", "runtime")
                for path in files_holding(os.path.join(self.root, folder), self.TOKEN)]

    def service_stored(self, app, view="auth"):
        """Whether the engine's profile keeps local storage or cookies of the service's site."""
        return urllib.parse.urlsplit(SERVICE_ORIGIN).hostname in app.stored_sites(view)

    def sign_in_with_token(self, app):
        self.sign_in(app, "alice", token=self.TOKEN)
        self.assertIn(self.TOKEN, app.eval("mail", STORAGE_PROBE)["user"])
        self.assertTrue(self.service_stored(app, "mail"))
        app.invoke("mail", "set_flag", {"key": "notifications", "value": False})
        wait_until(lambda: any("/local-storage/" in path for path in self.session_traces()),
                   message="the engine to write the page's local storage")

    def test_wipe_restarts_and_erases_every_store_of_the_session_before_anything_loads(self):
        app = self.start_signed_out()
        self.sign_in_with_token(app)
        self.assertTrue(os.path.exists(self.data_path("settings.json")))
        app.invoke_and_leave("mail", "wipe_local_data")
        self.assertEqual(app.wait_exit(), 0)
        restarted = self.attach_restarted_app(app)
        restarted.wait_for_view("auth", timeout=30)
        for name in ("accounts.bin", "settings.json", "wipe.flag"):
            self.assertFalse(os.path.exists(self.data_path(name)), name)
        self.assertEqual(self.log_lines()[0], "setup: start")
        self.assertEqual(self.session_traces(), [])
        self.assertFalse(self.service_stored(restarted))

    def test_delete_erases_starts_the_uninstaller_and_exits(self):
        install = os.path.join(self.root, "install")
        os.makedirs(install)
        shutil.copy(MIREL, install)
        marker = os.path.join(self.root, "uninstalled")
        with open(os.path.join(install, "uninstall"), "w") as f:
            f.write(f"#!/bin/sh\necho \"$#\" > {marker}\n")
        os.chmod(os.path.join(install, "uninstall"), 0o755)
        self.start_service()
        app = self.start_app(executable=os.path.join(install, "mirel"))
        app.wait_for_view("auth", timeout=30)
        self.sign_in_with_token(app)
        engine = [pid for pid in process_tree(app.process.pid) if pid != app.process.pid]
        app.invoke_and_leave("mail", "delete_app")
        self.assertEqual(app.wait_exit(), 0)
        wait_until(lambda: os.path.exists(marker), message="the uninstaller to run")
        with open(marker) as f:
            self.assertEqual(f.read().strip(), "0", "the uninstaller gets no arguments")
        for name in ("accounts.bin", "settings.json"):
            self.assertFalse(os.path.exists(self.data_path(name)), name)
        self.assertTrue(os.path.exists(self.data_path("startup.log")))
        # Whatever the engine's processes wrote while they ended is gone too.
        wait_until(lambda: not [pid for pid in engine if os.path.exists(f"/proc/{pid}/exe")],
                   message="the engine's processes to end")
        self.assertEqual(self.session_traces(), [])
        again = self.start_app()
        again.wait_for_view("auth", timeout=30)
        self.assertFalse(self.service_stored(again))

    def test_forgetting_on_quit_leaves_no_session_in_the_engines_stores(self):
        app = self.start_signed_out()
        self.sign_in_with_token(app)
        app.invoke("mail", "set_flag", {"key": "clear_session_on_quit", "value": True})
        try:
            app.call("quit")  # what the tray's "Quit mirel" does
        except ConnectionError:
            pass  # the program may end before it answers
        self.assertEqual(app.wait_exit(), 0)
        again = self.start_app()
        again.wait_for_view("auth", timeout=30)
        self.assertFalse(os.path.exists(self.data_path("accounts.bin")))
        self.assertTrue(json.loads(self.read_data_file("settings.json"))["clear_session_on_quit"])
        self.assertEqual(self.session_traces(), [])
        self.assertFalse(self.service_stored(again))


class NoKeyringTests(AccountsTestCase):
    keyring = False

    def test_without_a_keyring_the_session_works_for_the_run_and_nothing_is_saved(self):
        app = self.start_signed_in()
        self.assertEqual(app.eval("mail", STORAGE_PROBE)["priv"], "priv-of-alice")
        self.assertEqual(self.accounts(app), [])
        self.assertFalse(os.path.exists(self.data_path("accounts.bin")))


class SlowKeyringTests(AccountsTestCase):
    def keyring_daemon(self):
        """The pid of this session's gnome-keyring-daemon (the one on its bus)."""
        for entry in os.listdir("/proc"):
            try:
                with open(f"/proc/{entry}/comm") as f:
                    if not f.read().startswith("gnome-keyring-d"):
                        continue
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if ("DBUS_SESSION_BUS_ADDRESS=" + self.bus_address).encode() + b"\0" in f.read():
                        return int(entry)
            except (OSError, ValueError):
                continue
        raise AssertionError("no keyring daemon on the session's bus")

    def test_a_keyring_that_answers_late_once_does_not_stop_later_saves(self):
        app = self.start_signed_out()
        keyring = self.keyring_daemon()
        # The keyring answers nothing for 5 s, longer than the program waits for it.
        os.kill(keyring, signal.SIGSTOP)
        resume = threading.Timer(5, os.kill, (keyring, signal.SIGCONT))
        resume.start()
        self.addCleanup(resume.cancel)
        self.addCleanup(os.kill, keyring, signal.SIGCONT)
        self.sign_in(app, "alice")
        self.assertFalse(os.path.exists(self.data_path("accounts.bin")), "the late keyring saved nothing")
        resume.join()
        app.invoke_and_leave("mail", "add_account")
        app.wait_for_view("auth", timeout=30)
        self.sign_in(app, "bob")
        self.assertTrue(os.path.exists(self.data_path("accounts.bin")))
        self.assertEqual(self.accounts(app), [{"username": "bob", "active": True}])
        # The saved session resumes at the next start.
        app.stop()
        app = self.start_app()
        app.wait_for_view("mail", timeout=30)
        self.assertIn("bob", app.eval("mail", STORAGE_PROBE)["user"])


class SecretsTests(AccountsTestCase):
    def test_no_secret_reaches_a_log_another_file_a_command_line_or_an_environment(self):
        app = self.start_signed_in()
        secrets = ["token-of-alice-0123456789abcdef", "priv-of-alice", "ct-alice"]
        app.window_action("close")  # the lock carries the session into the sign-in view
        app.wait_for_view("auth", timeout=30)
        # The engine writes the closed mail view's local storage out of its journal; it keeps it
        # in the runtime folder, which lives in memory.
        local_storage = os.path.join(self.env["XDG_RUNTIME_DIR"], APP_ID, "local-storage")
        wait_until(lambda: any(path.endswith(".localstorage") for path in files_holding(local_storage, secrets[0])),
                   message="the engine to write the mail view's local storage")
        folders = [self.data_folder, self.local_data_folder]
        for folder in folders:
            for path in glob.glob(os.path.join(folder, "**"), recursive=True):
                if os.path.isfile(path) and os.path.basename(path) != "accounts.bin":
                    with open(path, "rb") as f:
                        content = f.read()
                    for secret in secrets:
                        self.assertNotIn(secret.encode(), content, f"{secret} in {path}")
        for pid in process_tree(app.process.pid):
            for name in ("cmdline", "environ"):
                try:
                    with open(f"/proc/{pid}/{name}", "rb") as f:
                        content = f.read()
                except OSError:
                    continue
                for secret in secrets:
                    self.assertNotIn(secret.encode(), content, f"{secret} in /proc/{pid}/{name}")


if __name__ == "__main__":
    import unittest
    unittest.main()
