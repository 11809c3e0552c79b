"""Keyring faults in the real program: a saved session, then a start with the keyring absent,
locked, or answering only after 5 s (longer than the program waits). The program shows the
sign-in page, saves nothing over the store it cannot read and says why in the log; once the
keyring is back, the saved session resumes."""

import os
import signal

from fixtures import MirelTestCase, account_session

STORAGE_USER = "return localStorage.getItem('mirel_user')"
UNREADABLE = "load_accounts: failed: accounts.bin cannot be decrypted"
UNSAVED = "save_accounts: failed: the accounts cannot be protected"


class KeyringFaultTests(MirelTestCase):
    def resume(self, pid):
        try:
            os.kill(pid, signal.SIGCONT)
        except ProcessLookupError:
            pass  # already ended

    def test_without_a_working_keyring_the_saved_session_is_kept_for_later(self):
        app = self.start_signed_in()
        app.stop()
        saved = self.read_data_file("accounts.bin")

        for situation in ("absent", "locked", "late"):
            with self.subTest(situation):
                self.stop_keyring()
                if situation == "locked":
                    self.start_keyring(unlocked=False)
                elif situation == "late":
                    frozen = self.start_keyring()
                    os.kill(frozen, signal.SIGSTOP)
                    self.addCleanup(self.resume, frozen)
                os.remove(self.data_path("startup.log"))

                app = self.start_app()
                app.wait_for_view("auth", timeout=40)
                self.assertIn("splash_ready: no saved session, going to login", self.log_lines())
                self.assertIn(UNREADABLE, self.log_lines())
                self.assertEqual(app.invoke("auth", "list_accounts"), {"ok": []})
                # Signing in works for this run; the store it cannot read is not replaced.
                app.sign_in(account_session("bob"))
                self.assertIn('"bob"', app.eval("mail", STORAGE_USER))
                self.assertIn(UNSAVED, self.log_lines())
                self.assertEqual(self.read_data_file("accounts.bin"), saved)

                if situation == "late":
                    # The keyring answers at last, after the program gave up on both calls (the
                    # log lines above): the next call reads the store again.
                    os.kill(frozen, signal.SIGCONT)
                    self.assertEqual(app.invoke("mail", "list_accounts"),
                                     {"ok": [{"username": "alice", "active": True}]})
                app.stop()

                self.stop_keyring()
                self.start_keyring()
                app = self.start_app()
                app.wait_for_view("mail", timeout=40)
                self.assertIn('"alice"', app.eval("mail", STORAGE_USER))
                self.assertEqual(app.invoke("mail", "list_accounts"), {"ok": [{"username": "alice", "active": True}]})
                self.assertEqual(self.read_data_file("accounts.bin"), saved)
                app.stop()


if __name__ == "__main__":
    import unittest
    unittest.main()
