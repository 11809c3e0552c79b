#include "state/Settings.h"

#include "core/DataFolders.h"
#include "state/AtomicFile.h"
#include "state/StrictJson.h"

#include <array>

namespace mirel {

namespace {

struct FlagMember {
    const char* name;
    bool Settings::*field;
};

constexpr std::array<FlagMember, 7> kFlags { {
    { "autostart", &Settings::autostart },
    { "start_hidden", &Settings::start_hidden },
    { "close_to_tray", &Settings::close_to_tray },
    { "lock_on_close", &Settings::lock_on_close },
    { "notifications", &Settings::notifications },
    { "screen_capture_block", &Settings::screen_capture_block },
    { "clear_session_on_quit", &Settings::clear_session_on_quit },
} };

} // namespace

std::string settings_to_text(const Settings& settings)
{
    std::string text = "{\n";
    for (const auto& flag : kFlags) {
        text += "  \"";
        text += flag.name;
        text += "\": ";
        text += settings.*flag.field ? "true" : "false";
        text += ",\n";
    }
    text += "  \"ui_theme\": ";
    text += nlohmann::json(settings.ui_theme).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text += "\n}";
    return text;
}

nlohmann::ordered_json settings_to_json(const Settings& settings)
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& flag : kFlags)
        object[flag.name] = settings.*flag.field;
    object["ui_theme"] = settings.ui_theme;
    return object;
}

std::optional<Settings> settings_from_text(std::string_view text)
{
    auto value = parse_json_strict(text);
    if (!value || !value->is_object())
        return std::nullopt;
    Settings settings;
    for (const auto& flag : kFlags) {
        auto it = value->find(flag.name);
        if (it == value->end() || !it->is_boolean())
            return std::nullopt;
        settings.*flag.field = it->get<bool>();
    }
    if (auto it = value->find("ui_theme"); it != value->end()) {
        if (!it->is_string())
            return std::nullopt;
        settings.ui_theme = it->get<std::string>();
    }
    return settings;
}

Settings load_settings()
{
    auto path = data_file("settings.json");
    std::string text;
    if (!path || !read_whole_file(*path, text))
        return {};
    return settings_from_text(text).value_or(Settings {});
}

void save_settings(const Settings& settings)
{
    if (auto path = data_file("settings.json"))
        write_file_atomically(*path, settings_to_text(settings));
}

} // namespace mirel
