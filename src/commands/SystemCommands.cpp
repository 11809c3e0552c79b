#include "commands/Commands.h"
#include "core/DataFolders.h"
#include "platform/Autostart.h"
#include "platform/Opener.h"
#include "state/AppState.h"

namespace mirel::commands {

CommandReply set_autostart(CommandContext& context, const EnabledArgs& args)
{
    // Only a change that the desktop took is recorded; a failure leaves the setting as it was.
    auto changed = args.enabled ? context.autostart.enable() : context.autostart.disable();
    if (changed.is_error())
        return changed.release_error();
    save_settings(
        context.state.update_settings([&](Settings& settings) { settings.autostart = args.enabled; }));
    return args.enabled;
}

CommandReply open_data_folder(CommandContext& context, const NoArgs&)
{
    if (auto folder = local_data_folder(Create::Yes))
        context.opener.open_folder(*folder);
    return nullptr;
}

CommandReply quit_app(CommandContext& context, const NoArgs&)
{
    context.lifecycle.request_exit();
    return nullptr;
}

} // namespace mirel::commands
