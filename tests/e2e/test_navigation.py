"""The mail view's navigation rule in the real engine: the service's pages stay in the view, its
sign-in pages bring back the local sign-in view, other sites and mail links open in the user's
default handler, local schemes load, everything else is refused; sub-frames load as they want."""

import json

from driver import SERVICE_ORIGIN, wait_until
from fixtures import SESSION, SignedInTestCase
from windowing import DragSource

INBOX = SERVICE_ORIGIN + "/inbox.html"
# Another site, which refuses connections at once (the engine blocks low ports outright).
ELSEWHERE = "https://127.0.0.2:19999/"
SETTINGS = SERVICE_ORIGIN + "/settings"


def follow(app, address, how):
    """Leaves the mail page for `address` by a clicked link or by a script."""
    if how == "link":
        script = "const a = document.createElement('a'); a.href = %s; document.body.append(a); a.click();"
    else:
        script = "location.href = %s;"
    # From a timer, so that the call returns before the view may be replaced.
    app.eval("mail", "setTimeout(() => { %s }, 0); return null" % (script % json.dumps(address)))


class MailNavigationTests(SignedInTestCase):
    def address(self):
        return self.app.view_address("mail")

    def settle(self):
        """Follows one more link elsewhere and waits until it is opened: the navigations asked
        for before it have been decided by then."""
        sentinel = ELSEWHERE + "sentinel-%d" % len(self.opened())
        follow(self.app, sentinel, "link")
        wait_until(lambda: sentinel in self.opened(), message="the sentinel link to open")
        return sentinel

    def test_other_sites_and_mail_links_open_outside_while_the_page_stays(self):
        app = self.app
        links = app.eval("mail", "return Array.from(document.querySelectorAll('#reader a')).map(a => a.href)")
        self.assertEqual(sorted(link.split(":")[0] for link in links), ["https", "mailto"])
        expected = []
        for index in range(len(links)):
            app.eval("mail", "document.querySelectorAll('#reader a')[%d].click(); return null" % index)
            expected.append(links[index])
            wait_until(lambda: self.opened() == expected, message=f"{links[index]} to open")
        # A script's navigation reaches the network first; its failure is decided the same way.
        for address, how in ((ELSEWHERE + "linked?q=1#f", "link"), (ELSEWHERE + "scripted", "script"),
                             ("mailto:someone@example.org?subject=Hi", "script")):
            with self.subTest(address=address, how=how):
                follow(app, address, how)
                expected.append(address)
                wait_until(lambda: self.opened() == expected, message=f"{address} to open")
        self.assertEqual(app.views(), [{"label": "mail", "address": INBOX}])
        self.assertEqual(self.address(), INBOX)
        self.assertEqual(app.eval("mail", "return document.title"), "Inbox - Mirel Mail")

    def test_the_service_sign_in_pages_bring_back_the_sign_in_view_and_keep_the_accounts(self):
        app = self.app
        cases = [("/login.html", "link"), ("/", "link"), ("/index.html?x=1", "link"), ("/register.html", "script"),
                 (SERVICE_ORIGIN.replace("https:", "http:") + "/login.html", "link")]
        for path, how in cases:
            with self.subTest(path=path, how=how):
                if app.view_labels() != ["mail"]:
                    app.sign_in(SESSION)
                follow(app, path, how)
                app.wait_for_view("auth", timeout=30)
                self.assertEqual(app.invoke("auth", "list_accounts"), {"ok": [{"username": "alice", "active": True}]})
        # The page's own sign-out button goes to /login.html.
        app.sign_in(SESSION)
        app.eval("mail", "document.getElementById('sign-out').click(); return null")
        app.wait_for_view("auth", timeout=30)
        self.assertEqual(self.opened(), [])

    def test_other_service_pages_and_local_schemes_load_in_the_view(self):
        app = self.app
        cases = [("/settings", "link", SERVICE_ORIGIN + "/settings"),
                 ("/login", "link", SERVICE_ORIGIN + "/login"),
                 ("/api/nothing", "script", SERVICE_ORIGIN + "/api/nothing"),
                 (INBOX, "link", INBOX),
                 ("about:blank", "script", "about:blank")]
        for address, how, loaded in cases:
            with self.subTest(address=address, how=how):
                if not self.address().startswith("http"):
                    follow(app, INBOX, "script")
                    app.wait_for_address("mail", lambda address: address == INBOX, "the inbox")
                follow(app, address, how)
                app.wait_for_address("mail", lambda address: address == loaded, loaded)
        follow(app, INBOX, "script")
        app.wait_for_address("mail", lambda address: address == INBOX, "the inbox")
        app.eval("mail", "const page = new Blob(['<p>made here</p>'], {type: 'text/html'});"
                         "setTimeout(() => { location.href = URL.createObjectURL(page); }, 0); return null")
        app.wait_for_address("mail", lambda address: address.startswith("blob:" + SERVICE_ORIGIN + "/"), "the blob page")
        # The shell script adds its own bar to every document of the view; the page's text is its own.
        self.assertEqual(app.eval("mail", "return document.querySelector('p').textContent"), "made here")
        # The rule lets data: through; the engine itself refuses a page's top-level data: address.
        follow(app, "data:text/html,<p>data</p>", "script")
        self.settle()
        self.assertEqual(app.view_labels(), ["mail"])
        self.assertEqual([link for link in self.opened() if not link.startswith(ELSEWHERE)], [])

    def test_links_dropped_on_the_mail_view_follow_the_same_rule(self):
        app = self.app
        window = app.window()
        target = (window["x"] + window["width"] / 2, window["y"] + window["height"] / 2)
        pointer = self.open_pointer()
        for address in ("file:///etc/hostname", ELSEWHERE + "dropped"):
            DragSource(self.session, address).drop_on(pointer, *target)
        wait_until(lambda: self.opened() == [ELSEWHERE + "dropped"], message="the dropped page to open outside")
        # The engine may not follow a dropped file at all; when it does, the rule refuses it.
        self.assertEqual([address for address in app.refused_navigations("mail") if address != "file:///etc/hostname"],
                         [ELSEWHERE + "dropped"])
        self.assertEqual(app.views(), [{"label": "mail", "address": INBOX}])

    def test_file_and_ftp_addresses_are_refused_and_nothing_opens(self):
        app = self.app
        for address in ("file:///etc/hostname", "ftp://127.0.0.2/file.txt", "ftp://example.org/"):
            for how in ("link", "script"):
                follow(app, address, how)
        sentinel = self.settle()
        self.assertEqual(self.opened(), [sentinel])
        self.assertEqual(app.views(), [{"label": "mail", "address": INBOX}])
        self.assertEqual(app.eval("mail", "return document.title"), "Inbox - Mirel Mail")

    def test_frames_inside_the_page_load_without_the_rule(self):
        app = self.app
        # The inbox's policy allows no frames; its not-found page has no policy.
        follow(app, "/settings", "link")
        app.wait_for_address("mail", lambda address: address == SERVICE_ORIGIN + "/settings", "the /settings page")
        frames = [{"src": ELSEWHERE + "frame"}, {"name": "named", "src": "https://example.org/named"},
                  {"src": "/login.html"}, {"name": "landing", "src": "/"}, {"src": "mailto:frame@example.org"}]
        app.eval("mail", """
            const frames = %s;
            // Added from a timer, not by the test's own (user-gesture) script turn.
            setTimeout(() => {
              for (const attributes of frames) document.body.append(Object.assign(document.createElement('iframe'), attributes));
            }, 0);
            return null""" % json.dumps(frames))
        wait_until(lambda: app.eval("mail", "return document.querySelectorAll('iframe').length") == len(frames),
                   message="the frames")
        sentinel = self.settle()
        self.assertEqual(self.opened(), [sentinel])
        self.assertEqual(app.views(), [{"label": "mail", "address": SERVICE_ORIGIN + "/settings"}])


# A page of another origin, shown in a frame of the mail page: it offers a link to a page of its
# own making, which would replace the whole mail view.
FAKE_LOCK_FRAME = """<!doctype html>
<style>html, body { margin: 0; height: 100%; } a { display: block; height: 100%; background: #345; }</style>
<a id="go" target="_top">Read more</a>
<script>
const page = new Blob(['<!doctype html><title>Mirel Mail</title><h1>Session locked</h1>'
  + '<p>Enter your master password</p><form><input type="password"></form>'], {type: 'text/html'});
document.getElementById('go').href = URL.createObjectURL(page);
document.getElementById("go").addEventListener("click", () => parent.postMessage("clicked", "*"));
parent.postMessage("ready", "*");
</script>"""

# A page of another origin whose timer clicks one link (named by the query) with no user action.
TIMER_FRAME = """<!doctype html>
<script>
const targets = {out: %s, top: %s, mail: 'mailto:frame@example.org', signin: %s};
const name = location.search.slice(1);
const link = Object.assign(document.createElement('a'), {href: targets[name]});
if (name === 'top') link.target = '_top';
setTimeout(() => { document.documentElement.append(link); link.click(); parent.postMessage('clicked', '*'); }, 300);
</script>""" % (json.dumps(ELSEWHERE + "from-a-frame"), json.dumps(ELSEWHERE + "from-a-frame-to-the-top"),
                json.dumps(SERVICE_ORIGIN + "/login.html"))


class FrameNavigationTests(SignedInTestCase):
    def setUp(self):
        super().setUp()
        # The inbox's policy allows no frames; its not-found page has no policy.
        follow(self.app, "/settings", "link")
        self.app.wait_for_address("mail", lambda address: address == SETTINGS, "the /settings page")
        self.app.eval("mail", "window.__messages = []; addEventListener('message', (e) => __messages.push(e.data));"
                              " return null")

    # Follows a link elsewhere from the mail page itself and waits until it opens.
    settle = MailNavigationTests.settle

    def add_frames(self, addresses):
        self.app.eval("mail", """
            for (const src of %s) {
              document.body.append(Object.assign(document.createElement('iframe'),
                                                 {src, style: 'width: 300px; height: 200px; border: 0'}));
            }
            return null""" % json.dumps(addresses))

    def messages(self):
        return self.app.eval("mail", "return window.__messages")

    def test_a_click_in_a_frame_on_a_page_of_its_own_leaves_the_mail_view_on_its_page(self):
        app = self.app
        port = self.serve_page(FAKE_LOCK_FRAME, tls=True)
        self.add_frames(["https://127.0.0.1:%d/ad" % port])
        wait_until(lambda: self.messages() == ["ready"], message="the frame")
        pointer = self.open_pointer()
        window = app.window()
        box = app.eval("mail", "const r = document.querySelector('iframe').getBoundingClientRect();"
                               "return [r.left, r.top, r.width, r.height]")
        pointer.click(window["x"] + box[0] + box[2] / 2, window["y"] + box[1] + box[3] / 2)
        wait_until(lambda: app.view_address("mail") != SETTINGS or "clicked" in self.messages(),
                   message="the click in the frame")
        # The frame's page for the top is refused. (Not settled with a link of the page's own:
        # that would cancel a navigation still being decided.)
        frame_blob = "blob:https://127.0.0.1:%d/" % port
        wait_until(lambda: any(address.startswith(frame_blob) for address in app.refused_navigations("mail")),
                   message="the frame's page for the top to be refused")
        self.assertEqual(app.views(), [{"label": "mail", "address": SETTINGS}])
        self.assertNotEqual(app.eval("mail", "return document.title"), "Mirel Mail")

    def test_a_frames_timer_opens_nothing_outside_and_keeps_the_mail_view(self):
        app = self.app
        port = self.serve_page(TIMER_FRAME, tls=True)
        names = ["out", "top", "mail", "signin"]
        self.add_frames(["https://127.0.0.1:%d/frame?%s" % (port, name) for name in names])
        wait_until(lambda: self.messages().count("clicked") == len(names), message="the frames' clicks")
        sentinel = self.settle()
        self.assertEqual(self.opened(), [sentinel])
        self.assertEqual(app.views(), [{"label": "mail", "address": SETTINGS}])

    def test_no_page_frames_the_programs_own_pages(self):
        app = self.app
        pages = ["mirel://app/index.html", "mirel://app/splash.html"]
        self.add_frames(pages)
        wait_until(lambda: all(page in app.refused_navigations("mail") for page in pages), message="the frames' loads")
        # A refused frame keeps its first empty document, which the page itself can read.
        self.assertEqual(app.eval("mail", "return [...document.querySelectorAll('iframe')]"
                                          ".map((frame) => frame.contentDocument && frame.contentDocument.URL)"),
                         ["about:blank", "about:blank"])

    def test_a_frames_script_cannot_send_the_top_to_the_sign_in_page(self):
        app = self.app
        login = SERVICE_ORIGIN + "/login.html?from-a-frame"
        mounts = self.log_lines().count("mount_auth: start")
        port = self.serve_page("<script>setTimeout(() => { top.location = %s; }, 300);</script>" % json.dumps(login),
                               tls=True)
        self.add_frames(["https://127.0.0.1:%d/frame" % port])
        wait_until(lambda: login in app.refused_navigations("mail"), message="the frame's navigation of the top")
        self.assertEqual(app.views(), [{"label": "mail", "address": SETTINGS}])
        self.assertEqual(self.log_lines().count("mount_auth: start"), mounts)


if __name__ == "__main__":
    import unittest
    unittest.main()
