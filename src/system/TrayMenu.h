#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace mirel {

inline constexpr char kTrayId[] = "mirel-tray";
inline constexpr char kTrayTooltip[] = "mirel";

enum class TrayEntryKind { Item, CheckItem, Separator };
enum class TrayAction { Show, SignOut, Capture, Diagnostics, Quit };

struct TrayEntry {
    TrayEntryKind kind;
    std::string_view id;
    std::string_view label;
    std::optional<TrayAction> action;
};

// The tray menu, top to bottom.
std::span<const TrayEntry> tray_menu_entries();

// The action of a menu item's identifier; std::nullopt for anything else.
std::optional<TrayAction> tray_action_for(std::string_view id);

} // namespace mirel
