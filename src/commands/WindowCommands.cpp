/*
 * Carries out what the pages ask of the main window, plus two settings for theme and screen
 * capture. The window handlers look the window up through context.views on each call, because it
 * can be gone, and then leave it alone instead of reporting an error. The two setting handlers
 * store the new value through context.state and save_settings before they touch a window or view.
 */
#include "commands/Commands.h"
#include "commands/SessionFlow.h"
#include "core/DiagLog.h"
#include "shell/ShellWindow.h"
#include "state/AppState.h"
#include "views/Views.h"
#include "views/WindowControls.h"

namespace mirel::commands {

CommandReply win_minimize(CommandContext& context, const NoArgs&)
{
    if (auto* window = context.views.main_window())
        window->minimize();
    return nullptr;
}

CommandReply win_toggle_maximize(CommandContext& context, const NoArgs&)
{
    if (auto* window = context.views.main_window()) {
        // A window can be maximised and minimised at once, so both states are tested: one that is
        // maximised but minimised takes the else branch.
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

CommandReply win_start_drag(CommandContext& context, const NoArgs&)
{
    auto* window = context.views.main_window();
    if (!window) {
        diag_log("win_start_drag: no main window");
        return nullptr;
    }
    if (auto started = window->start_move_drag(); started.is_error())
        diag_log("win_start_drag: err " + started.error().message);
    else
        diag_log("win_start_drag: ok");
    return nullptr;
}

CommandReply win_hide(CommandContext& context, const NoArgs&)
{
    if (!context.views.main_window())
        return nullptr;
    // A false result from close_to_tray() turns the hide into an exit.
    if (!context.session.close_to_tray())
        context.lifecycle.request_exit();
    return nullptr;
}

CommandReply sync_ui_theme(CommandContext& context, const ThemeArgs& args)
{
    // Whatever is not exactly "light" is stored as "dark", so a request for "blue" gives "dark".
    const std::string theme = args.theme == "light" ? "light" : "dark";
    if (context.state.settings().ui_theme == theme)
        return nullptr;
    save_settings(context.state.update_settings([&](Settings& settings) { settings.ui_theme = theme; }));
    // The pages keep theirs until they are mounted again; the program's own dialogs and menus,
    // which no page draws, change now.
    context.views.follow_theme();
    return nullptr;
}

CommandReply capture_supported(CommandContext&, const NoArgs&) { return capture_block_supported(); }

CommandReply set_capture_block(CommandContext& context, const EnabledArgs& args)
{
    // Stored even without a window; App::start_up applies the saved value to the window it
    // creates.
    save_settings(context.state.update_settings(
        [&](Settings& settings) { settings.screen_capture_block = args.enabled; }));
    if (auto* window = context.views.main_window())
        apply_capture_block(*window, args.enabled);
    return true;
}

} // namespace mirel::commands
