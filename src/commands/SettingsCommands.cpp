#include "commands/Dispatcher.h"
#include "core/AppState.h"

#include <array>

namespace mirel {

static CommandReply get_settings(App&, const DecodedArgs&)
{
    auto* state = app_state();
    return settings_to_json(state ? state->settings() : Settings {});
}

static CommandReply set_flag(App&, const DecodedArgs& args)
{
    auto* state = app_state();
    if (!state)
        return nullptr;
    const std::string key = args.text("key");
    const bool value = args.flag("value");
    // Only these flags may be set by name; the others have commands of their own that also
    // apply them to the system.
    Settings copy = state->update_settings([&](Settings& settings) {
        if (key == "start_hidden")
            settings.start_hidden = value;
        else if (key == "close_to_tray")
            settings.close_to_tray = value;
        else if (key == "lock_on_close")
            settings.lock_on_close = value;
        else if (key == "notifications")
            settings.notifications = value;
        else if (key == "clear_session_on_quit")
            settings.clear_session_on_quit = value;
    });
    save_settings(copy);
    return nullptr;
}

void register_settings_commands(Dispatcher& dispatcher)
{
    dispatcher.add("get_settings", SyncCommand(&get_settings));
    dispatcher.add("set_flag", SyncCommand(&set_flag));
}

} // namespace mirel
