"""What the tests of the mail page's shell (title bar, account picker, settings overlay, string
tables, notification bridge) share: the shell's parts, driving the real pointer, and a mail page
of other markup served from the tests' own origin. Signing in and waiting for the shell is
fixtures.MirelTestCase.start_signed_in(names, shell=True)."""

import http.server
import json
import os
import urllib.parse

import driver
from fixtures import start_tls_server

INBOX = driver.SERVICE_ORIGIN + "/inbox.html"


def click(app, selector):
    app.eval("mail", "document.querySelector(%s).click(); return null" % json.dumps(selector))


def picker_rows(app):
    """The rendered rows: name, initial, avatar colour and picture, and the active mark."""
    return app.eval("mail", """
        return [...document.querySelectorAll('#md-ap-list .md-ap-row')].map((row) => {
          const avatar = row.querySelector('.md-ap-av');
          return {name: row.querySelector('.md-ap-name').textContent, initial: avatar.textContent,
                  colour: getComputedStyle(avatar).backgroundColor, picture: getComputedStyle(avatar).backgroundImage,
                  active: !!row.querySelector('.md-ap-check'), removable: !!row.querySelector('button.md-ap-rm')};
        });""")


def wait_for_rows(app, count):
    return driver.wait_until(lambda: len(picker_rows(app)) == count and picker_rows(app), 10,
                             message=f"{count} rows in the picker")


def picker_shown(app):
    return app.eval("mail", "return document.getElementById('md-ap').classList.contains('md-show')")


def rerun_shell_script(app, view="mail"):
    """Runs the shell script once more in the view's current document, as the program builds it
    for this platform (the joined sources from the build, with the platform and mail domain)."""
    generated = os.path.join(driver.BUILD_DIR, "inject", "MailShellScriptBody.cpp")
    with open(generated, encoding="utf-8") as f:
        text = f.read()
    body = text[text.index('R"mdjs(') + len('R"mdjs('):text.rindex(')mdjs"')]
    host = urllib.parse.urlsplit(driver.SERVICE_ORIGIN).hostname
    script = "(function (MD_PLATFORM, MD_MAIL_DOMAIN) {\n'use strict';\n%s})(%s, %s);\n" % (
        body, json.dumps("linux"), json.dumps(host))
    app.eval(view, script + "\nreturn null;")


def screen_point(app, selector, dx=0.5, dy=0.5):
    """The screen position of a point inside an element of the mail view."""
    window = app.window()
    box = app.eval("mail", "const r = document.querySelector(%s).getBoundingClientRect();"
                           "return [r.left, r.top, r.width, r.height]" % json.dumps(selector))
    return window["x"] + box[0] + box[2] * dx, window["y"] + box[1] + box[3] * dy


# A mail page with other markup than the reference service's: the avatar is a div with a
# background picture and a class containing "Avatar" inside a role="button" element, and
# "Support" is a span inside a link inside a list item. `avatar_style` places the avatar;
# `markup` comes first in the body.
OTHER_MAIL_PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Other mail</title>
<style>
  html, body { margin: 0; height: 100%%; font: 14px sans-serif; background: #111; color: #ddd; }
  .Shell { display: flex; height: 100%%; }
  .Side { width: 220px; display: flex; flex-direction: column; }
  .Side ul { list-style: none; margin: 0; padding: 8px; }
  .Side li a { display: block; padding: 6px 8px; color: inherit; text-decoration: none; }
  .Foot { margin-top: auto; padding: 8px; }
  .UserAvatar-root { border-radius: 50%%; background: #5cb0b0 url("data:image/gif;base64,R0lGODlhAQABAAAAACw=") center/cover; }
</style>
<script>%(head_script)s</script>
</head><body>
%(markup)s
<div class="Shell">
  <nav class="Side">
    <ul>
      <li><a href="#inbox"><span>Inbox</span></a></li>
      <li><a href="#sent"><span>Sent</span></a></li>
      <li><a href="#help" aria-current="page" data-i18n="help"><svg viewBox="0 0 24 24" width="16" height="16"><circle cx="12" cy="12" r="10"/></svg><span>Support</span></a></li>
      <li><a href="#about"><span>About</span></a></li>
    </ul>
    <div class="Foot" style="%(foot_style)s"><div role="button" class="AccountMenu"><div class="UserAvatar-root" style="%(avatar_style)s"></div><span>me</span></div></div>
  </nav>
  <main>Other mail application</main>
</div>
</body></html>
"""

SMALL_LOW_AVATAR = "width:32px;height:32px"


class OtherMailSite:
    """An https server on the origin that test builds admit like the service (the service's host on
    its own port, with the service's certificate): the other mail page at every page path, and
    /api/get-pfp answering each user name with the picture address given in `pictures`. Records
    the picture requests. A new site replaces the one before it on that origin."""

    _serving = None

    def __init__(self, case, pictures=None, avatar_style=SMALL_LOW_AVATAR, foot_style="", head_script="",
                 markup=""):
        page = (OTHER_MAIL_PAGE % {"avatar_style": avatar_style, "foot_style": foot_style,
                                   "head_script": head_script, "markup": markup}).encode()
        pictures = pictures or {}
        requests = self.picture_requests = []
        png = _one_pixel_png()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                address = urllib.parse.urlsplit(self.path)
                if address.path == "/api/get-pfp":
                    query = urllib.parse.parse_qs(address.query)
                    user = query.get("user", [""])[0]
                    requests.append((user, query.get("viewer", [""])[0], self.headers.get("X-Session-Token")))
                    self.answer(200, "application/json", json.dumps({"pfp": pictures.get(user, "")}).encode())
                elif address.path == "/picture.png":
                    self.answer(200, "image/png", png)
                else:
                    self.answer(200, "text/html; charset=utf-8", page)

            def answer(self, status, content_type, body):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        if OtherMailSite._serving:
            OtherMailSite._serving.shutdown()
            OtherMailSite._serving.server_close()
        port = urllib.parse.urlsplit(driver.TEST_SERVICE_ORIGIN).port
        OtherMailSite._serving = start_tls_server(case, Handler, port)
        self.origin = driver.TEST_SERVICE_ORIGIN

    def open_in(self, app, path="/mail"):
        """Navigates the mail view to the page; the navigation rule keeps the service's host. The
        address names this site, so that opening it after another site of the same origin is a new
        address to wait for, not the one the view already shows."""
        address = "%s%s?site=%d" % (self.origin, path, id(self))
        app.eval("mail", "setTimeout(() => { location.href = %s; }, 0); return null" % json.dumps(address))
        app.wait_for_address("mail", lambda current: current == address, "the other mail page")


def _one_pixel_png():
    import base64
    return base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==")
