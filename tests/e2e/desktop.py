"""Stand-ins for the desktop's D-Bus services on a session's private bus (they need python3-gi).
A `driver.Session` starts them on request; each runs on one GLib main loop thread of the test
process with a bus connection of its own, so that stopping one takes its name off the bus, and
they all end with the session.

NotificationServer (`org.freedesktop.Notifications`): answers Notify, CloseNotification,
GetCapabilities and GetServerInformation, and records every Notify call in order:

    server = session.start_notifications()          # or Session(notifications="record")
    note = server.wait_for(1)[0]
    note.app_name, note.icon, note.summary, note.body, note.hints["desktop-entry"]

With `fail` (Session(notifications="fail")) it records each call and answers Notify with the
D-Bus error `org.freedesktop.DBus.Error.Failed`.

StatusNotifierWatcher (`org.kde.StatusNotifierWatcher` at /StatusNotifierWatcher): records the
items and hosts that register, drops them when their connection leaves the bus, emits the
watcher's signals, and counts as a registered host itself, as a panel would. A test reads the
registered item over D-Bus:

    item = session.tray_watcher.wait_for_item()      # a TrayItem
    item.properties()["Id"], item.get("IconName"), item.get("ToolTip")
    menu = item.menu()                               # a TrayMenu (com.canonical.dbusmenu)
    [entry["label"] for entry in menu.entries()]
    menu.click(menu.find("Quit mirel"))
"""

import dataclasses
import itertools
import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

import driver  # noqa: E402

NOTIFICATIONS_XML = """<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg name="app_name" type="s" direction="in"/><arg name="replaces_id" type="u" direction="in"/>
    <arg name="app_icon" type="s" direction="in"/><arg name="summary" type="s" direction="in"/>
    <arg name="body" type="s" direction="in"/><arg name="actions" type="as" direction="in"/>
    <arg name="hints" type="a{sv}" direction="in"/><arg name="expire_timeout" type="i" direction="in"/>
    <arg name="id" type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg name="id" type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg name="capabilities" type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg name="name" type="s" direction="out"/><arg name="vendor" type="s" direction="out"/>
    <arg name="version" type="s" direction="out"/><arg name="spec_version" type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg name="id" type="u"/><arg name="reason" type="u"/></signal>
  <signal name="ActionInvoked"><arg name="id" type="u"/><arg name="action_key" type="s"/></signal>
</interface></node>"""

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
</interface></node>"""

_BUS_FLAGS = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
_DO_NOT_QUEUE, _PRIMARY_OWNER = 4, 1


def connect(address):
    return Gio.DBusConnection.new_for_address_sync(address, _BUS_FLAGS, None, None)


class Services:
    """The session's loop thread for its D-Bus services, and a connection for the test's calls."""

    def __init__(self, address):
        self.address = address
        self.context = GLib.MainContext.new()
        self.loop = GLib.MainLoop.new(self.context, False)
        self.thread = threading.Thread(target=self._run, name="session-bus-services", daemon=True)
        self.thread.start()
        self.client = connect(address)
        self.running = []

    def _run(self):
        self.context.push_thread_default()
        self.loop.run()
        self.context.pop_thread_default()

    def in_loop(self, function):
        """Runs function() on the loop thread and returns its result."""
        done, result = threading.Event(), {}

        def task(*_):
            try:
                result["value"] = function()
            except BaseException as error:  # handed to the calling thread
                result["error"] = error
            done.set()
            return GLib.SOURCE_REMOVE
        source = GLib.idle_source_new()
        source.set_callback(task)
        source.attach(self.context)
        if not done.wait(30):
            raise RuntimeError("the D-Bus services' thread does not answer")
        if "error" in result:
            raise result["error"]
        return result["value"]

    def start_notifications(self, fail):
        return self._add(NotificationServer(self, fail))

    def start_tray_watcher(self):
        return self._add(StatusNotifierWatcher(self))

    def _add(self, service):
        self.running.append(service)
        return service

    def close(self):
        for service in self.running:
            service.stop()
        self.running = []
        try:
            self.client.close_sync(None)
        except GLib.Error:
            pass
        self.context.invoke_full(GLib.PRIORITY_DEFAULT, lambda: self.loop.quit())
        self.thread.join(10)


class _BusService:
    """An object exported under a well-known name on a connection of its own."""

    name = path = xml = None

    def __init__(self, services):
        self.services = services
        self.lock = threading.Lock()
        self.connection = None
        self.interface = Gio.DBusNodeInfo.new_for_xml(self.xml).interfaces[0]
        services.in_loop(self._start)

    def _start(self):
        self.connection = connect(self.services.address)
        self.connection.register_object(self.path, self.interface, self._method_call, self._get_property, None)
        self._started()
        owner = self.connection.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            GLib.Variant("(su)", (self.name, _DO_NOT_QUEUE)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1,
            None).unpack()[0]
        if owner != _PRIMARY_OWNER:
            raise RuntimeError(f"{self.name} is already owned on the session's bus")

    def _started(self):
        pass

    def stop(self):
        """Takes the service off the bus."""
        connection, self.connection = self.connection, None
        if connection and not connection.is_closed():
            self.services.in_loop(lambda: connection.close_sync(None))
        if self in self.services.running:
            self.services.running.remove(self)

    def emit(self, signal, signature=None, values=()):
        # A signal raised while the service is being taken off the bus has nowhere to go.
        connection = self.connection
        if connection is None or connection.is_closed():
            return
        connection.emit_signal(None, self.path, self.interface.name, signal,
                               GLib.Variant(signature, values) if signature else None)

    def _get_property(self, connection, sender, path, interface, name):
        return None

    def _method_call(self, connection, sender, path, interface, method, parameters, invocation):
        try:
            answer = getattr(self, "call_" + method)(sender, *parameters.unpack())
        except DBusError as error:
            invocation.return_dbus_error(error.name, error.message)
            return
        invocation.return_value(answer)


class DBusError(Exception):
    def __init__(self, name, message):
        super().__init__(message)
        self.name, self.message = name, message


@dataclasses.dataclass
class Notification:
    """One Notify call as the server received it."""
    id: int
    app_name: str
    replaces_id: int
    icon: str
    summary: str
    body: str
    actions: list
    hints: dict
    expire_timeout: int
    sender: str


class NotificationServer(_BusService):
    name = "org.freedesktop.Notifications"
    path = "/org/freedesktop/Notifications"
    xml = NOTIFICATIONS_XML

    def __init__(self, services, fail=False):
        self.fail = fail
        self._received = []
        self._closed = []
        self._ids = itertools.count(1)
        super().__init__(services)

    def received(self):
        """Every Notify call so far, in order (refused ones too, in the failing mode)."""
        with self.lock:
            return list(self._received)

    def closed(self):
        """The ids that CloseNotification was called with, in order."""
        with self.lock:
            return list(self._closed)

    def wait_for(self, count, timeout=15.0):
        """Waits until at least `count` calls were received; returns them all."""
        return driver.wait_until(lambda: len(self.received()) >= count and self.received(), timeout,
                                 message=lambda: f"{count} notification(s) (received: {self.received()})")

    def call_Notify(self, sender, app_name, replaces_id, icon, summary, body, actions, hints, expire_timeout):
        with self.lock:
            number = replaces_id if replaces_id and not self.fail else next(self._ids)
            self._received.append(Notification(number, app_name, replaces_id, icon, summary, body, list(actions),
                                               dict(hints), expire_timeout, sender))
        if self.fail:
            raise DBusError("org.freedesktop.DBus.Error.Failed", "the test's notification server refuses")
        return GLib.Variant("(u)", (number,))

    def call_CloseNotification(self, sender, number):
        with self.lock:
            self._closed.append(number)
            known = any(note.id == number for note in self._received)
        if known:
            self.emit("NotificationClosed", "(uu)", (number, 3))
        return None

    def call_GetCapabilities(self, sender):
        return GLib.Variant("(as)", (["body"],))

    def call_GetServerInformation(self, sender):
        return GLib.Variant("(ssss)", ("mirel-test-notifications", "Mirel Mail tests", "1.0", "1.2"))


class StatusNotifierWatcher(_BusService):
    name = "org.kde.StatusNotifierWatcher"
    path = "/StatusNotifierWatcher"
    xml = WATCHER_XML

    def __init__(self, services):
        self._items = []  # (bus name, object path), in the order they registered
        self._hosts = []
        self._events = []
        super().__init__(services)

    def _started(self):
        self.connection.signal_subscribe(
            "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", None,
            Gio.DBusSignalFlags.NONE, self._name_owner_changed)

    def items(self):
        """The registered items, in the order they registered."""
        with self.lock:
            return [TrayItem(self.services.client, name, path) for name, path in self._items]

    def events(self):
        """("registered" | "unregistered", "<bus name><object path>") in order."""
        with self.lock:
            return list(self._events)

    def hosts(self):
        with self.lock:
            return list(self._hosts)

    def wait_for_item(self, timeout=15.0, item_id=None):
        """Waits for a registered item (with the Id `item_id`, when given); returns it. A failure
        names the watcher's events at its end."""
        def found():
            for item in self.items():
                if item_id is None or item.get("Id") == item_id:
                    return item
            return None

        return driver.wait_until(found, timeout, message=lambda: f"a tray item {item_id or ''} (events: {self.events()})")

    def call_RegisterStatusNotifierItem(self, sender, service):
        # An item names either its object path (on the caller's connection) or a bus name.
        name, path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        with self.lock:
            added = (name, path) not in self._items
            if added:
                self._items.append((name, path))
                self._events.append(("registered", name + path))
        if added:
            self.emit("StatusNotifierItemRegistered", "(s)", (name + path,))
        return None

    def call_RegisterStatusNotifierHost(self, sender, service):
        with self.lock:
            self._hosts.append(service)
        self.emit("StatusNotifierHostRegistered")
        return None

    def _get_property(self, connection, sender, path, interface, name):
        with self.lock:
            if name == "RegisteredStatusNotifierItems":
                return GLib.Variant("as", [bus + item for bus, item in self._items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def _name_owner_changed(self, connection, sender, path, interface, signal, parameters):
        name, _, new_owner = parameters.unpack()
        if new_owner:
            return
        with self.lock:
            gone = [item for item in self._items if item[0] == name]
            self._items = [item for item in self._items if item[0] != name]
            self._events.extend(("unregistered", bus + item) for bus, item in gone)
            self._hosts = [host for host in self._hosts if host != name]
        for bus, item in gone:
            self.emit("StatusNotifierItemUnregistered", "(s)", (bus + item,))


def _call(connection, name, path, interface, method, signature=None, values=(), timeout_ms=10000):
    reply = connection.call_sync(name, path, interface, method, GLib.Variant(signature, values) if signature else None,
                                 None, Gio.DBusCallFlags.NO_AUTO_START, timeout_ms, None)
    return reply.unpack() if reply is not None else ()


class TrayItem:
    """A registered org.kde.StatusNotifierItem, read and driven over the session's bus."""

    interface = "org.kde.StatusNotifierItem"

    def __init__(self, connection, bus_name, object_path):
        self.connection, self.bus_name, self.object_path = connection, bus_name, object_path

    def __repr__(self):
        return f"TrayItem({self.bus_name}{self.object_path})"

    def properties(self):
        """Every property of the item, as Python values."""
        return _call(self.connection, self.bus_name, self.object_path, "org.freedesktop.DBus.Properties", "GetAll",
                     "(s)", (self.interface,))[0]

    def get(self, name):
        """One property, or None when the item has no such property."""
        try:
            return _call(self.connection, self.bus_name, self.object_path, "org.freedesktop.DBus.Properties", "Get",
                         "(ss)", (self.interface, name))[0]
        except GLib.Error:
            return None

    def call(self, method, signature=None, values=()):
        """Calls a method of the item (Activate, SecondaryActivate, ContextMenu, Scroll)."""
        return _call(self.connection, self.bus_name, self.object_path, self.interface, method, signature, values)

    def activate(self, x=0, y=0):
        return self.call("Activate", "(ii)", (x, y))

    def menu(self):
        return TrayMenu(self.connection, self.bus_name, self.get("Menu"))


class TrayMenu:
    """An item's menu over com.canonical.dbusmenu. Entries are dicts of the entry's properties
    plus "id" and "children"; dbusmenu leaves out properties at their defaults (an entry is
    enabled and visible unless it says otherwise; "type" is "standard" unless "separator")."""

    interface = "com.canonical.dbusmenu"

    def __init__(self, connection, bus_name, object_path):
        self.connection, self.bus_name, self.object_path = connection, bus_name, object_path

    def _call(self, method, signature=None, values=()):
        return _call(self.connection, self.bus_name, self.object_path, self.interface, method, signature, values)

    def layout(self):
        """The whole menu: the root entry (id 0) with its children."""
        try:
            self._call("AboutToShow", "(i)", (0,))
        except GLib.Error:
            pass  # a menu may build its entries without being asked
        _, root = self._call("GetLayout", "(iias)", (0, -1, []))

        def entry(node):
            number, properties, children = node
            return dict(properties, id=number, children=[entry(child) for child in children])
        return entry(root)

    def entries(self):
        """The top level of the menu, in order."""
        return self.layout()["children"]

    def find(self, label):
        """The top-level entry with this label (mnemonic underscores ignored)."""
        for candidate in self.entries():
            if candidate.get("label", "").replace("_", "") == label.replace("_", ""):
                return candidate
        raise LookupError(f"no menu entry {label!r} in {[e.get('label') for e in self.entries()]}")

    def click(self, entry):
        """Sends the "clicked" event to an entry (a dict from entries(), or an id), as a panel does."""
        number = entry["id"] if isinstance(entry, dict) else entry
        self._call("Event", "(isvu)", (number, "clicked", GLib.Variant("i", 0), int(time.time()) & 0xFFFFFFFF))
