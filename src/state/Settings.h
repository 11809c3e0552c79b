#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace mirel {

// The user's preferences, persisted whole as settings.json in the data folder.
struct Settings {
    bool autostart { false };
    bool start_hidden { false };
    bool close_to_tray { true };
    bool lock_on_close { true };
    bool notifications { true };
    bool screen_capture_block { false };
    bool clear_session_on_quit { false };
    std::string ui_theme { "dark" };

    bool operator==(const Settings&) const = default;
};

// The exact text that save_settings writes: ten lines, the last one "}" without a line break.
std::string settings_to_text(const Settings&);
// Strict reading: any fault gives std::nullopt (the caller then uses the defaults in full).
std::optional<Settings> settings_from_text(std::string_view);
// The members in their written order, as the pages receive them.
nlohmann::ordered_json settings_to_json(const Settings&);

// Sets the flag a page names, when it is one that may be set by name (start_hidden,
// close_to_tray, lock_on_close, notifications, clear_session_on_quit); any other name changes
// nothing and gives false.
bool set_flag_by_name(Settings&, std::string_view name, bool value);

// Never fails: a missing, unreadable or faulty file gives the defaults. Writes nothing.
Settings load_settings();
// Replaces settings.json atomically; a failure replaces nothing and is logged, never reported.
void save_settings(const Settings&);

} // namespace mirel
