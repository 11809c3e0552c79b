#pragma once

// The handlers of the commands that the pages call, one per row of the command table. A
// synchronous handler runs on the UI thread and returns its answer; an asynchronous one starts
// its work and answers through the callback when the work ends.

#include "commands/CommandArgs.h"
#include "commands/CommandContext.h"

namespace mirel::commands {

// The service API relay (ApiRelay.cpp).
void api_post(CommandContext&, ApiPostArgs, ReplyCallback);
void api_get(CommandContext&, ApiGetArgs, ReplyCallback);

// Sessions and accounts (SessionCommands.cpp).
CommandReply splash_ready(CommandContext&, const NoArgs&);
CommandReply auth_success(CommandContext&, const AuthSuccessArgs&);
CommandReply sign_out(CommandContext&, const NoArgs&);
CommandReply list_accounts(CommandContext&, const NoArgs&);
CommandReply switch_account(CommandContext&, const UsernameArgs&);
CommandReply remove_account(CommandContext&, const UsernameArgs&);
CommandReply add_account(CommandContext&, const NoArgs&);
CommandReply has_saved_accounts(CommandContext&, const NoArgs&);
CommandReply cancel_add_account(CommandContext&, const NoArgs&);

// The window, its theme and capture protection (WindowCommands.cpp).
CommandReply win_minimize(CommandContext&, const NoArgs&);
CommandReply win_toggle_maximize(CommandContext&, const NoArgs&);
CommandReply win_start_drag(CommandContext&, const NoArgs&);
CommandReply win_hide(CommandContext&, const NoArgs&);
CommandReply sync_ui_theme(CommandContext&, const ThemeArgs&);
CommandReply capture_supported(CommandContext&, const NoArgs&);
CommandReply set_capture_block(CommandContext&, const EnabledArgs&);

// Settings (SettingsCommands.cpp).
CommandReply get_settings(CommandContext&, const NoArgs&);
CommandReply set_flag(CommandContext&, const SetFlagArgs&);

// Notifications (NotificationCommands.cpp).
CommandReply test_notification(CommandContext&, const NoArgs&);
CommandReply notify(CommandContext&, const NotifyArgs&);

// Launch at login, the data folder and quitting (SystemCommands.cpp).
CommandReply set_autostart(CommandContext&, const EnabledArgs&);
CommandReply open_data_folder(CommandContext&, const NoArgs&);
CommandReply quit_app(CommandContext&, const NoArgs&);

// Wiping and uninstalling (LifecycleCommands.cpp).
CommandReply wipe_local_data(CommandContext&, const NoArgs&);
CommandReply delete_app(CommandContext&, const NoArgs&);

} // namespace mirel::commands
