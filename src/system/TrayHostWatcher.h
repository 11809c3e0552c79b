#pragma once

#include "core/GOwned.h"
#include "system/TrayPresence.h"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <functional>
#include <memory>

namespace mirel {

// Follows whether the desktop has a tray that can show the program's icon: a
// StatusNotifierWatcher with a registered host on the session bus, or an XEmbed system tray on
// the X display. Nothing here blocks: the bus is asked asynchronously, and the X selection is
// read once and then followed through the selection's MANAGER announcements and the owner
// window's destruction.
class TrayHostWatcher {
public:
    // Either may be absent: no bus means no StatusNotifier host, no X11 display no XEmbed tray.
    static std::unique_ptr<TrayHostWatcher> create(GDBusConnection* bus, GdkDisplay* display);
    ~TrayHostWatcher();

    TrayHostWatcher(const TrayHostWatcher&) = delete;
    TrayHostWatcher& operator=(const TrayHostWatcher&) = delete;

    TrayPresence presence() const { return m_presence; }
    // True once the bus has answered the first time (or there is no bus).
    bool settled() const { return m_settled; }

    // Called on the UI thread whenever presence() changes, and when it first settles.
    std::function<void()> on_changed;

private:
    TrayHostWatcher() = default;
    void set_status_notifier_host(bool);
    void set_xembed_tray(bool);
    void query_host_registered();
    void watch_xembed_selection();
    void refresh_xembed_owner();
    void settle();

    static void on_watcher_appeared(GDBusConnection*, const char* name, const char* owner, gpointer self);
    static void on_watcher_vanished(GDBusConnection*, const char* name, gpointer self);
    static void on_watcher_signal(
        GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer self);
    static void on_host_registered_reply(GObject*, GAsyncResult*, gpointer self);
    static GdkFilterReturn on_x_event(GdkXEvent*, GdkEvent*, gpointer self);

    GRef<GDBusConnection> m_bus;
    GRef<GCancellable> m_cancellable;
    GRef<GdkDisplay> m_display;
    guint m_nameWatch { 0 };
    guint m_signalSubscription { 0 };
    bool m_filterInstalled { false };
    unsigned long m_selectionAtom { 0 };
    unsigned long m_managerAtom { 0 };
    unsigned long m_selectionOwner { 0 };
    TrayPresence m_presence;
    bool m_settled { false };
};

} // namespace mirel
