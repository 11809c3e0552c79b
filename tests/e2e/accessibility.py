"""The accessibility side of whole-program tests: the AT-SPI bus and registry for the test process,
and a reader that sees the program through AT-SPI from outside, as a screen reader does (it needs
at-spi2-core and gir1.2-atspi-2.0).

A session made with `Session(accessibility=True)` (`accessibility = True` on a MirelTestCase)
runs the program with its accessibility bridge on and pointed at this process's AT-SPI bus:

    reader = accessibility.Reader()               # after the program has started
    button = reader.find(app, role="button", name="Minimize")
    reader.focused()                              # the object that last took the focus
    reader.wait_for_focus(lambda node: node.name == "Close")
    reader.wait_for_announcement("Invalid username or password.")   # said by a live region

One bus (its own dbus-daemon with the accessibility configuration) and one registry serve the
whole test process, as they would a desktop: libatspi connects once per process, so they are
started once and end when the process exits.
"""

import atexit
import os
import subprocess
import tempfile

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

import driver  # noqa: E402

REGISTRYD = "/usr/libexec/at-spi2-registryd"


class Bus:
    """The AT-SPI bus and registry of the test process."""

    _shared = None

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="mirel-a11y-")
        config = os.path.join(self.folder, "accessibility.conf")
        with open(config, "w") as f:
            f.write("""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>accessibility</type><listen>unix:dir=%s</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>""" % self.folder)
        self.daemon = subprocess.Popen(["dbus-daemon", "--config-file", config, "--nofork", "--print-address=1"],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.address = self.daemon.stdout.readline().decode().strip()
        if not self.address:
            raise RuntimeError("the accessibility bus did not start")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "AT_SPI_BUS_ADDRESS": self.address,
               "DBUS_SESSION_BUS_ADDRESS": self.address, "DISPLAY": driver.Display.shared().name}
        self.registry = subprocess.Popen([REGISTRYD], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The reader in this process finds the bus the same way as the program does.
        os.environ["AT_SPI_BUS_ADDRESS"] = self.address
        atexit.register(self.stop)

    def stop(self):
        driver._end(self.registry)
        driver._end(self.daemon)

    @classmethod
    def shared(cls):
        if cls._shared is None:
            cls._shared = Bus()
        return cls._shared


class Node:
    """One accessible object, read at the time it is made."""

    def __init__(self, accessible):
        self.accessible = accessible
        accessible.clear_cache()
        self.name = accessible.get_name() or ""
        self.role = accessible.get_role_name() or ""
        self.description = accessible.get_description() or ""
        self.states = {Atspi.StateType(state).value_nick for state in accessible.get_state_set().get_states()}
        try:
            self.attributes = dict(accessible.get_attributes() or {})
        except GLib.Error:
            self.attributes = {}

    @property
    def id(self):
        return self.attributes.get("id", "")

    def __repr__(self):
        return f"<{self.role} {self.name!r}{' #' + self.id if self.id else ''}>"

    def children(self):
        nodes = []
        for index in range(self.accessible.get_child_count()):
            child = self.accessible.get_child_at_index(index)
            if child is not None:
                nodes.append(Node(child))
        return nodes

    def text(self):
        try:
            return Atspi.Text.get_text(self.accessible, 0, Atspi.Text.get_character_count(self.accessible))
        except GLib.Error:  # an object without text
            return ""


def _live(node):
    return node.attributes.get("container-live", node.attributes.get("live", "off")) != "off"


class Reader:
    """Reads the program's tree and follows its events from outside, through AT-SPI."""

    EVENTS = ("object:state-changed:focused", "object:text-changed:insert",
              "object:children-changed:add")

    def __init__(self):
        Atspi.init()
        self._events = []
        self._heard = []
        self._heard_until = 0
        self._listener = Atspi.EventListener.new(self._record)
        for event in self.EVENTS:
            self._listener.register(event)

    def close(self):
        for event in self.EVENTS:
            self._listener.deregister(event)

    def _record(self, event):
        self._events.append((event.type, event.source, event.detail1, event.any_data))

    def pump(self):
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)

    def events(self, kind):
        """(source node, detail1, data) of every event of the kind seen so far, in order."""
        self.pump()
        found = []
        for type_, source, detail, data in self._events:
            if type_ != kind or source is None:
                continue
            try:
                found.append((Node(source), detail, data))
            except GLib.Error:  # an object that is gone meanwhile
                continue
        return found

    def announcements(self):
        """What live regions said so far, in order: the text of an object added to a live region
        (an alert that appears) and text put into one (a status that changes), as a screen reader
        presents them."""
        self.pump()
        pending, self._heard_until = self._events[self._heard_until:], len(self._events)
        for type_, source, _, data in pending:
            try:
                if type_ == "object:children-changed:add" and data is not None:
                    node = Node(data)
                    if _live(node):
                        self._heard.append(node.text() or node.name)
                elif type_ == "object:text-changed:insert" and source is not None and _live(Node(source)):
                    self._heard.append(data)
            except GLib.Error:  # an object that is gone meanwhile said nothing
                continue
        return list(self._heard)

    def wait_for_announcement(self, text, timeout=15.0):
        return driver.wait_until(lambda: text in self.announcements(), timeout,
                                 message=lambda: f"the announcement {text!r} (heard: {self._heard})")

    def applications(self, pid):
        """The program's accessible applications: its own and those of its web processes."""
        desktop = Atspi.get_desktop(0)
        tree = set(driver.process_tree(pid))
        found = []
        for index in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(index)
            if app is None:
                continue
            try:
                app_pid = app.get_process_id()
            except GLib.Error:
                continue
            if app_pid in tree:
                found.append(Node(app))
        return found

    def find_all(self, root, predicate, limit=50000):
        """Every node under `root` (a Node) that the predicate accepts, in tree order."""
        found, stack, seen = [], [root], 0
        while stack and seen < limit:
            node = stack.pop()
            seen += 1
            if predicate(node):
                found.append(node)
            stack.extend(reversed(node.children()))
        return found

    def window(self, app):
        """The program's main window (a frame of its own process)."""
        def frames():
            for application in self.applications(app.process.pid):
                for child in application.children():
                    if child.role == "frame":
                        return child
            return None
        return driver.wait_until(frames, 20, message="the program's window through AT-SPI")

    def find(self, root, role=None, name=None, id=None, timeout=15.0):
        """Waits for the first node under `root` with the given role, name and id; returns it."""
        def match(node):
            return ((role is None or node.role == role) and (name is None or node.name == name)
                    and (id is None or node.id == id))

        def first():
            self.pump()
            nodes = self.find_all(root, match)
            return nodes[0] if nodes else None
        return driver.wait_until(first, timeout, message=f"a {role or 'node'} named {name!r} (id {id!r})")

    def focused(self):
        """The object that took the focus last, or None."""
        for node, detail, _ in reversed(self.events("object:state-changed:focused")):
            if detail == 1:
                return node
        return None

    def wait_for_focus(self, predicate, message="the focus", timeout=15.0):
        """Waits until the object that took the focus last is one the predicate accepts."""
        def check():
            node = self.focused()
            return node if node is not None and predicate(node) else None
        return driver.wait_until(check, timeout, message=lambda: f"{message} (last focused: {self.focused()})")
