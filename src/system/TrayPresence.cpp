/*
 * Either kind of tray is enough for hiding; with neither, hide_mode falls back to Minimize.
 */
#include "system/TrayPresence.h"

namespace mirel {

bool tray_reachable(TrayPresence presence) { return presence.status_notifier_host || presence.xembed_tray; }

HideMode hide_mode(TrayPresence presence)
{
    return tray_reachable(presence) ? HideMode::Hide : HideMode::Minimize;
}

} // namespace mirel
