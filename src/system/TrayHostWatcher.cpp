/*
 * Tracks whether the desktop can show a tray icon, from two sources: a StatusNotifier host
 * reported over D-Bus and an X11 window that owns the system tray selection. The D-Bus side goes
 * from a name watch to a signal subscription to a property query; the X11 side goes from an event
 * filter to a selection lookup. Both end in setters that store the result and call on_changed when
 * it differs, and the first D-Bus answer is announced even if it changes nothing. The callbacks
 * get a raw pointer to the object, so the destructor has to detach them.
 */
#include "system/TrayHostWatcher.h"

#include <string>

#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

namespace mirel {

static constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
static constexpr char kWatcherPath[] = "/StatusNotifierWatcher";

std::unique_ptr<TrayHostWatcher> TrayHostWatcher::create(GDBusConnection* bus, GdkDisplay* display)
{
    std::unique_ptr<TrayHostWatcher> watcher(new TrayHostWatcher);
    watcher->m_cancellable = adopt_gref(g_cancellable_new());
    watcher->m_display = retain_gref(display);
    watcher->watch_xembed_selection();
    // Without a bus no D-Bus answer will come, so the state counts as settled at once. With one,
    // it settles on the first reply or when the name is found to have no owner.
    if (bus) {
        watcher->m_bus = retain_gref(bus);
        watcher->m_nameWatch = g_bus_watch_name_on_connection(bus, kWatcherName,
            G_BUS_NAME_WATCHER_FLAGS_NONE, &TrayHostWatcher::on_watcher_appeared,
            &TrayHostWatcher::on_watcher_vanished, watcher.get(), nullptr);
    } else
        watcher->m_settled = true;
    return watcher;
}

TrayHostWatcher::~TrayHostWatcher()
{
    // The callback of a pending query still runs after this object is gone; the cancellation is
    // what tells it to leave the pointer alone.
    g_cancellable_cancel(m_cancellable.get());
    if (m_nameWatch)
        g_bus_unwatch_name(m_nameWatch);
    if (m_signalSubscription)
        g_dbus_connection_signal_unsubscribe(m_bus.get(), m_signalSubscription);
    if (m_filterInstalled)
        gdk_window_remove_filter(nullptr, &TrayHostWatcher::on_x_event, this);
}

// Announces the first D-Bus answer when it matches the initial value: with no host assumed and
// none found, on_changed still runs once, and later equal answers stay silent.
void TrayHostWatcher::settle()
{
    if (m_settled)
        return;
    m_settled = true;
    if (on_changed)
        on_changed();
}

void TrayHostWatcher::set_status_notifier_host(bool present)
{
    if (m_presence.status_notifier_host == present) {
        settle();
        return;
    }
    m_presence.status_notifier_host = present;
    // Set before the callback, so that on_changed already sees a settled state and one call covers
    // both the change and the settling.
    m_settled = true;
    if (on_changed)
        on_changed();
}

void TrayHostWatcher::set_xembed_tray(bool present)
{
    // Leaves m_settled alone: an XEmbed change can be announced while the first D-Bus answer is
    // still awaited.
    if (m_presence.xembed_tray == present)
        return;
    m_presence.xembed_tray = present;
    if (on_changed)
        on_changed();
}

void TrayHostWatcher::on_watcher_appeared(GDBusConnection* bus, const char*, const char* owner, gpointer data)
{
    auto* self = static_cast<TrayHostWatcher*>(data);
    // The subscription is bound to one owner's unique name, so a new owner needs a new one, and
    // the old id is released before it is overwritten.
    if (self->m_signalSubscription)
        g_dbus_connection_signal_unsubscribe(bus, self->m_signalSubscription);
    // Hosts come and go while the watcher stays: its host signals and property changes are
    // followed by asking the property again.
    self->m_signalSubscription = g_dbus_connection_signal_subscribe(bus, owner, nullptr, nullptr,
        kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &TrayHostWatcher::on_watcher_signal, self, nullptr);
    self->query_host_registered();
}

void TrayHostWatcher::on_watcher_vanished(GDBusConnection* bus, const char*, gpointer data)
{
    auto* self = static_cast<TrayHostWatcher*>(data);
    // A null bus means that the connection itself is closed; the id then stays for the destructor
    // to release through m_bus.
    if (self->m_signalSubscription && bus) {
        g_dbus_connection_signal_unsubscribe(bus, self->m_signalSubscription);
        self->m_signalSubscription = 0;
    }
    self->set_status_notifier_host(false);
}

void TrayHostWatcher::on_watcher_signal(GDBusConnection*, const char*, const char*, const char* interfaceName,
    const char* signalName, GVariant*, gpointer data)
{
    auto* self = static_cast<TrayHostWatcher*>(data);
    const std::string signal = signalName ? signalName : "";
    const std::string interface = interfaceName ? interfaceName : "";
    // The subscription filters by sender and path only, so the signals are sorted here. Their
    // arguments are not used, as the property is read afresh.
    if (signal == "StatusNotifierHostRegistered" || signal == "StatusNotifierHostUnregistered"
        || (interface == "org.freedesktop.DBus.Properties" && signal == "PropertiesChanged"))
        self->query_host_registered();
}

void TrayHostWatcher::query_host_registered()
{
    // Asking must not launch a watcher, hence the no-auto-start flag. After 5000 ms without an
    // answer the call fails, and the reply handler takes that as no host.
    g_dbus_connection_call(m_bus.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, m_cancellable.get(),
        &TrayHostWatcher::on_host_registered_reply, this);
}

void TrayHostWatcher::on_host_registered_reply(GObject* source, GAsyncResult* result, gpointer data)
{
    GErrorPtr error;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, GErrorOut(error)));
    // Has to come before data is used, since after a cancellation the object may no longer exist.
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return;
    auto* self = static_cast<TrayHostWatcher*>(data);
    bool registered = false;
    if (reply) {
        GVariantPtr value;
        GVariant* inner = nullptr;
        // Unpacking hands over a new reference to the inner value, which the smart pointer then
        // releases. The type is checked because a property reply can carry any type.
        g_variant_get(reply.get(), "(v)", &inner);
        value.reset(inner);
        registered = value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)
            && g_variant_get_boolean(value.get());
    }
    // A watcher that does not answer counts as one without a host.
    self->set_status_notifier_host(registered);
}

void TrayHostWatcher::watch_xembed_selection()
{
#ifdef GDK_WINDOWING_X11
    // An XEmbed tray embeds X11 windows: a client of a Wayland compositor has none to offer it,
    // so there only a StatusNotifier host counts, and nothing needs watching here.
    if (!m_display || !GDK_IS_X11_DISPLAY(m_display.get()))
        return;
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(m_display.get());
    GdkScreen* screen = gdk_display_get_default_screen(m_display.get());
    // The selection is named per screen: screen 0 gives _NET_SYSTEM_TRAY_S0.
    const std::string selection
        = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
    m_selectionAtom = XInternAtom(xdisplay, selection.c_str(), False);
    m_managerAtom = XInternAtom(xdisplay, "MANAGER", False);

    // A tray that starts announces itself with a MANAGER client message to the root window.
    Window root = GDK_WINDOW_XID(gdk_screen_get_root_window(screen));
    XWindowAttributes attributes {};
    gdk_x11_display_error_trap_push(m_display.get());
    // XSelectInput replaces this client's whole event mask on the window, so the present mask is
    // read and extended; otherwise GDK would lose the root window events it had selected.
    if (XGetWindowAttributes(xdisplay, root, &attributes))
        XSelectInput(xdisplay, root, attributes.your_event_mask | StructureNotifyMask);
    gdk_x11_display_error_trap_pop_ignored(m_display.get());
    // A filter on the null window sees the events of every window, including the tray's own, which
    // belongs to another program.
    gdk_window_add_filter(nullptr, &TrayHostWatcher::on_x_event, this);
    m_filterInstalled = true;
    // A tray that was already running announced itself earlier, so the owner is looked up once
    // here.
    refresh_xembed_owner();
#endif
}

void TrayHostWatcher::refresh_xembed_owner()
{
#ifdef GDK_WINDOWING_X11
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(m_display.get());
    // The grab keeps other clients from acting between the lookup and the event selection; without
    // it the owner could vanish in between and its destruction go unnoticed.
    gdk_x11_display_grab(m_display.get());
    m_selectionOwner = XGetSelectionOwner(xdisplay, m_selectionAtom);
    if (m_selectionOwner) {
        // The owner window's destruction tells that the tray went away.
        gdk_x11_display_error_trap_push(m_display.get());
        XSelectInput(xdisplay, m_selectionOwner, StructureNotifyMask);
        // An owner that cannot be watched counts as none, because its end would never be seen.
        if (gdk_x11_display_error_trap_pop(m_display.get()))
            m_selectionOwner = 0;
    }
    gdk_x11_display_ungrab(m_display.get());
    // Other clients wait until the ungrab reaches the server, so it is not left in the output
    // buffer.
    XFlush(xdisplay);
    set_xembed_tray(m_selectionOwner != 0);
#endif
}

GdkFilterReturn TrayHostWatcher::on_x_event(GdkXEvent* raw, GdkEvent*, gpointer data)
{
#ifdef GDK_WINDOWING_X11
    auto* self = static_cast<TrayHostWatcher*>(data);
    auto* event = static_cast<XEvent*>(raw);
    // The second data field of a MANAGER message names the selection taken, so managers of other
    // selections or screens are passed over.
    if (event->type == ClientMessage && event->xclient.message_type == self->m_managerAtom
        && static_cast<unsigned long>(event->xclient.data.l[1]) == self->m_selectionAtom) {
        self->refresh_xembed_owner();
    } else if (event->type == DestroyNotify && self->m_selectionOwner
        && event->xdestroywindow.window == self->m_selectionOwner) {
        self->m_selectionOwner = 0;
        // Another tray may hold the selection by now; then the presence stays true and nothing is
        // announced.
        self->refresh_xembed_owner();
    }
#else
    (void)raw;
    (void)data;
#endif
    // The event is only observed here, and GDK goes on to handle it as usual.
    return GDK_FILTER_CONTINUE;
}

} // namespace mirel
