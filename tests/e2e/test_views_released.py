"""Views that come and go: every lock, unlock and account switch replaces the web view, and a
program left running for weeks does that thousands of times. What the engine makes for a view in
the UI process goes with the view."""

from driver import wait_until
from fixtures import account_session
from test_lock import LockTestCase


class ReplacedViewTests(LockTestCase):
    def test_switches_locks_and_unlocks_leave_nothing_of_the_gone_views(self):
        names = ["alice", "bob"]
        app = self.start_signed_in(names)
        for turn in range(4):
            name = names[turn % 2]
            app.invoke_and_leave("mail", "switch_account", {"username": name})
            wait_until(lambda: name in (app.eval("mail", "return localStorage.getItem('mirel_user')", timeout=5) or ""),
                       30, message=f"{name}'s mail view")
            app.wait_for_view("mail", timeout=30)
            self.lock(app)
            app.window_action("show")
            app.invoke_and_leave("auth", "auth_success", account_session(name))
            app.wait_for_view("mail", timeout=30)
        # The sign-ins, then twelve views came and went; each view had one of the engine's hidden
        # text views. Once the engine has let go of the views, only the mail view's is left.
        wait_until(lambda: app.call("engine_text_views") == 1, 30,
                   message=lambda: f"the gone views' text views released (alive: {app.call('engine_text_views')})")


if __name__ == "__main__":
    import unittest
    unittest.main()
