#include "commands/Dispatcher.h"
#include "core/App.h"
#include "core/AppState.h"
#include "core/DiagLog.h"
#include "views/WindowControls.h"

namespace mirel {

static CommandReply win_minimize(App& app, const DecodedArgs&)
{
    if (auto* window = app.main_window())
        window->minimize();
    return nullptr;
}

static CommandReply win_toggle_maximize(App& app, const DecodedArgs&)
{
    if (auto* window = app.main_window()) {
        if (window->is_maximized() && !window->state().minimized) {
            window->unmaximize();
        } else {
            // A minimised window comes back maximised, not maximised behind the taskbar.
            window->deiconify();
            window->maximize();
        }
    }
    return nullptr;
}

static CommandReply win_start_drag(App& app, const DecodedArgs&)
{
    auto* window = app.main_window();
    if (!window) {
        diag_log("win_start_drag: no main window");
        return nullptr;
    }
    if (auto failure = window->start_move_drag())
        diag_log("win_start_drag: err " + *failure);
    else
        diag_log("win_start_drag: ok");
    return nullptr;
}

static CommandReply win_hide(App& app, const DecodedArgs&)
{
    const Settings settings = app_state() ? app_state()->settings() : Settings {};
    if (!app.main_window())
        return nullptr;
    if (settings.close_to_tray)
        hide_main_window_to_tray(app, settings.lock_on_close);
    else
        app.request_exit();
    return nullptr;
}

static CommandReply sync_ui_theme(App&, const DecodedArgs& args)
{
    auto* state = app_state();
    if (!state)
        return nullptr;
    const std::string theme = args.text("theme") == "light" ? "light" : "dark";
    if (state->settings().ui_theme == theme)
        return nullptr;
    save_settings(state->update_settings([&](Settings& settings) { settings.ui_theme = theme; }));
    return nullptr;
}

static CommandReply capture_supported(App&, const DecodedArgs&)
{
    return capture_block_supported();
}

static CommandReply set_capture_block(App& app, const DecodedArgs& args)
{
    const bool enabled = args.flag("enabled");
    if (auto* state = app_state())
        save_settings(state->update_settings([&](Settings& settings) { settings.screen_capture_block = enabled; }));
    if (auto* window = app.main_window())
        apply_capture_block(*window, enabled);
    return true;
}

void register_window_commands(Dispatcher& dispatcher)
{
    dispatcher.add("win_minimize", SyncCommand(&win_minimize));
    dispatcher.add("win_toggle_maximize", SyncCommand(&win_toggle_maximize));
    dispatcher.add("win_start_drag", SyncCommand(&win_start_drag));
    dispatcher.add("win_hide", SyncCommand(&win_hide));
    dispatcher.add("sync_ui_theme", SyncCommand(&sync_ui_theme));
    dispatcher.add("capture_supported", SyncCommand(&capture_supported));
    dispatcher.add("set_capture_block", SyncCommand(&set_capture_block));
}

} // namespace mirel
