/*
 * Turns the preferences into JSON and back, and loads and saves them as one file. One table of
 * names and members drives writing, reading and setting by name, while ui_theme is handled by hand
 * beside it. Reading is all or nothing: the values gather in a local object that is handed out
 * only once the checks have passed.
 */
#include "state/Settings.h"

#include "core/DataFolders.h"
#include "core/DiagLog.h"
#include "core/StrictJson.h"
#include "state/AtomicFile.h"

#include <array>

namespace mirel {

namespace {

    // Whether a page may set the flag by its name; the others have commands of their own that also
    // apply them to the system.
    enum class SettableByName { No, Yes };

    struct FlagMember {
        const char* name;
        bool Settings::*field;
        SettableByName settable;
    };

    // The order here is the order of the written lines and of the members the pages receive. A
    // flag added here also becomes required on reading: a settings.json written before it lacks
    // the member and falls back to the defaults as a whole.
    constexpr std::array<FlagMember, 7> kFlags { {
        { "autostart", &Settings::autostart, SettableByName::No },
        { "start_hidden", &Settings::start_hidden, SettableByName::Yes },
        { "close_to_tray", &Settings::close_to_tray, SettableByName::Yes },
        { "lock_on_close", &Settings::lock_on_close, SettableByName::Yes },
        { "notifications", &Settings::notifications, SettableByName::Yes },
        { "screen_capture_block", &Settings::screen_capture_block, SettableByName::No },
        { "clear_session_on_quit", &Settings::clear_session_on_quit, SettableByName::Yes },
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
        // The comma is right after the last flag too, because ui_theme follows.
        text += ",\n";
    }
    text += "  \"ui_theme\": ";
    // The replace handler turns invalid UTF-8 into a replacement character, where the default one
    // would throw.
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
    // Unlike the flags, the theme may be missing and then keeps its default; a value that is not a
    // string still rejects the whole text.
    if (auto it = value->find("ui_theme"); it != value->end()) {
        if (!it->is_string())
            return std::nullopt;
        settings.ui_theme = it->get<std::string>();
    }
    return settings;
}

bool set_flag_by_name(Settings& settings, std::string_view name, bool value)
{
    for (const auto& flag : kFlags) {
        // A flag with SettableByName::No ends like an unknown name: "autostart" matches its row,
        // fails the second test and gives false.
        if (flag.name == name && flag.settable == SettableByName::Yes) {
            settings.*flag.field = value;
            return true;
        }
    }
    return false;
}

Settings load_settings()
{
    auto path = data_file(kSettingsFile);
    if (!path)
        return {};
    auto text = read_whole_file(*path);
    if (text.is_error())
        return {};
    return settings_from_text(text.value()).value_or(Settings {});
}

void save_settings(const Settings& settings)
{
    auto path = data_file(kSettingsFile);
    if (!path)
        return;
    // The change stays in effect for this run; the log says why it will not outlive it.
    if (auto written = write_file_atomically(*path, settings_to_text(settings)); written.is_error())
        diag_log("save_settings: failed: " + written.error().message);
}

} // namespace mirel
