#pragma once

namespace mirel {

// What the desktop offers to show a tray icon: a StatusNotifierWatcher on the session bus with
// a registered host (a panel that draws the items), or an XEmbed system tray (the owner of the
// screen's _NET_SYSTEM_TRAY_S<n> selection).
struct TrayPresence {
    bool status_notifier_host { false };
    bool xembed_tray { false };
};

bool tray_reachable(TrayPresence);

// Hiding the window is only safe where the tray can bring it back; elsewhere it is minimised, so
// that the task bar or dock still reaches it.
enum class HideMode { Hide, Minimize };

HideMode hide_mode(TrayPresence);

} // namespace mirel
