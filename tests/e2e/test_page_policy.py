"""The sign-in page's content security policy as the engine enforces it: only the inline script
whose hash the bundle carries runs; one changed character is refused while the page works."""

from driver import wait_until
from fixtures import MirelTestCase

# Builds two same-policy frames (srcdoc documents inherit the page's policy): one with the
# page's inline script exactly as served, one with a single character changed ('data-kb' becomes
# 'data-kc'). A Tab key press then shows which of the two scripts ran.
PROBE = r"""
const original = document.querySelector('head script').textContent;
const changed = original.replace("'data-kb'", "'data-kc'");
if (changed === original) throw new Error('the inline script no longer sets data-kb');
const load = (source) => new Promise((resolve) => {
  const frame = document.createElement('iframe');
  frame.srcdoc = '<!doctype html><script>' + source + '<' + '/script>';
  frame.onload = () => resolve(frame);
  document.body.appendChild(frame);
});
const tab = (win) => win.dispatchEvent(new win.KeyboardEvent('keydown', {key: 'Tab'}));
const exact = await load(original);
const edited = await load(changed);
tab(exact.contentWindow);
tab(edited.contentWindow);
tab(window);
return {
  exact: exact.contentDocument.documentElement.hasAttribute('data-kb'),
  edited: edited.contentDocument.documentElement.hasAttribute('data-kc'),
  page: document.documentElement.hasAttribute('data-kb'),
};
"""


class PagePolicyTests(MirelTestCase):
    def test_only_the_hashed_inline_script_runs_and_the_page_still_works(self):
        app = self.start_app()
        app.wait_for_view("auth", timeout=30)
        self.assertEqual(app.eval("auth", PROBE), {"exact": True, "edited": False, "page": True})
        # The page's own script still runs: the register card opens.
        app.eval("auth", "document.querySelector('[data-go=\"register\"]').click()")
        wait_until(lambda: app.eval("auth", "return document.getElementById('view-register')"
                                            ".classList.contains('is-active')"), message="the register card")

    def test_no_other_page_may_frame_a_local_page(self):
        app = self.start_app()
        app.wait_for_view("auth", timeout=30)
        policies = app.eval("auth", """
            const policies = {};
            for (const page of ['/index.html', '/splash.html']) {
              policies[page] = (await fetch(page)).headers.get('Content-Security-Policy');
            }
            return policies;""")
        for page, policy in policies.items():
            with self.subTest(page=page):
                directives = [directive.split() for directive in policy.split(";")]
                self.assertIn(["frame-ancestors", "'none'"], directives, policy)


if __name__ == "__main__":
    import unittest
    unittest.main()
