"""The splash page as the program serves and shows it: styles under its nonce policy, both
themes, the centring shift, a fresh nonce per load, and one splash_ready at the end."""

import re

from driver import wait_until
from fixtures import MirelTestCase, settings_text

# Runs in the splash view while its animation plays; reads what it needs before the page leaves.
PROBE = r"""
const css = (el, prop) => getComputedStyle(el).getPropertyValue(prop).trim();
const $ = (id) => document.getElementById(id);
const until = (test) => new Promise((resolve) => {
  if (test()) return resolve();
  const observer = new MutationObserver(() => { if (test()) { observer.disconnect(); resolve(); } });
  observer.observe(document.body, {attributes: true, subtree: true, attributeFilter: ['class', 'style']});
});
await until(() => $('brand').style.getPropertyValue('--shift') !== '');
const shift = $('brand').style.getPropertyValue('--shift');
const nameWidth = $('name').getBoundingClientRect().width;
const gap = parseFloat(css($('brand'), 'column-gap')) || 0;
const loads = [];
for (let i = 0; i < 2; i++) loads.push(await (await fetch('splash.html', {cache: 'no-store'})).text());
const result = {
  shift, expectedShift: (gap + nameWidth) / 2,
  rootLight: document.documentElement.classList.contains('light'),
  logoSize: [css($('logo'), 'width'), css($('logo'), 'height')],
  nameFont: css($('name'), 'font-size') + ' ' + css($('name'), 'font-weight'),
  interLoaded: document.fonts.check('600 25px Inter'),
  styleNonce: document.querySelector('style').nonce,
  markup: document.documentElement.outerHTML,
  loads,
  body: css(document.body, 'background-color'), text: css(document.body, 'color'),
  name: css($('name'), 'color'), track: css($('track'), 'background-color'), bar: css($('bar'), 'background-color'),
};
await until(() => document.body.classList.contains('is-out'));
result.finalBar = $('bar').style.transform;
result.nameIn = $('name').classList.contains('is-in');
return result;
"""


class SplashPageTests(MirelTestCase):
    keyring = False

    def probe_splash(self, theme):
        self.write_data_file("settings.json", settings_text(close_to_tray=False, lock_on_close=False, ui_theme=theme))
        app = self.start_app()
        app.wait_for_view("splash", loaded=False)
        # The view's first document is an empty one; probe only once the splash page is parsed.
        wait_until(lambda: app.eval("splash", "return !!document.getElementById('bar')"), message="the splash markup")
        result = app.eval("splash", PROBE)
        app.wait_for_view("auth")
        self.assertEqual(self.log_lines().count("splash_ready: invoked"), 1, self.log_lines())
        return result

    def test_dark_splash_is_styled_under_its_nonce_and_reports_ready_once(self):
        r = self.probe_splash("dark")
        # The style element only applies when its nonce matches the response's policy.
        self.assertEqual(r["logoSize"], ["46px", "46px"])
        self.assertEqual(r["nameFont"], "25px 600")
        self.assertTrue(r["interLoaded"])
        self.assertFalse(r["rootLight"])
        self.assertEqual((r["body"], r["text"], r["name"]), ("rgb(11, 11, 11)", "rgb(239, 239, 239)", "rgb(239, 239, 239)"))
        self.assertEqual((r["track"], r["bar"]), ("rgba(255, 255, 255, 0.09)", "rgb(239, 239, 239)"))
        self.assertAlmostEqual(float(r["shift"].removesuffix("px")), r["expectedShift"], places=2)
        self.assertGreater(r["expectedShift"], 7)
        self.assertEqual((r["finalBar"], r["nameIn"]), ("scaleX(1)", True))

        self.assertRegex(r["styleNonce"], r"^(0|[1-9][0-9]*)$")
        self.assertNotIn("__SHELL_STYLE_NONCE__", r["markup"])
        nonces = [re.findall(r'nonce="([0-9]+)"', text) for text in r["loads"]]
        self.assertEqual([len(n) for n in nonces], [1, 1])
        self.assertNotEqual(nonces[0], nonces[1])
        self.assertNotIn(r["styleNonce"], nonces[0] + nonces[1])
        for text in r["loads"]:
            self.assertNotIn("__SHELL_STYLE_NONCE__", text)

    def test_light_splash_uses_the_light_colours(self):
        r = self.probe_splash("light")
        self.assertTrue(r["rootLight"])
        self.assertEqual(r["logoSize"], ["46px", "46px"])
        self.assertEqual((r["body"], r["text"], r["name"]), ("rgb(255, 255, 255)", "rgb(23, 23, 23)", "rgb(23, 23, 23)"))
        self.assertEqual((r["track"], r["bar"]), ("rgba(0, 0, 0, 0.08)", "rgb(23, 23, 23)"))
