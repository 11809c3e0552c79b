/*
 * Keeps the tray menu as one constant table that serves both the drawing of the menu and the
 * lookup of a chosen item's action. Since both read the same rows, an item's id, label and action
 * can't drift apart.
 */
#include "system/TrayMenu.h"

#include <array>

namespace mirel {

static constexpr std::array kEntries {
    TrayEntry { TrayEntryKind::Item, "tray_show", "Show mirel", TrayAction::Show },
    TrayEntry { TrayEntryKind::Item, "tray_signout", "Sign out", TrayAction::SignOut },
    TrayEntry { TrayEntryKind::Separator, {}, {}, std::nullopt },
    TrayEntry { TrayEntryKind::CheckItem, "tray_capture", "Block screen capture", TrayAction::Capture },
    TrayEntry { TrayEntryKind::Separator, {}, {}, std::nullopt },
    TrayEntry { TrayEntryKind::Item, "tray_diag", "Open diagnostics folder", TrayAction::Diagnostics },
    TrayEntry { TrayEntryKind::Separator, {}, {}, std::nullopt },
    TrayEntry { TrayEntryKind::Item, "tray_quit", "Quit mirel", TrayAction::Quit },
};

std::span<const TrayEntry> tray_menu_entries() { return kEntries; }

std::optional<TrayAction> tray_action_for(std::string_view id)
{
    // The separators share the empty id, so it is answered before the search.
    if (id.empty())
        return std::nullopt;
    for (const auto& entry : kEntries) {
        if (entry.id == id)
            return entry.action;
    }
    return std::nullopt;
}

} // namespace mirel
