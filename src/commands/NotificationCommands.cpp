#include "commands/Commands.h"
#include "commands/NotificationTitle.h"
#include "core/BuildConfig.h"
#include "platform/Notifier.h"
#include "state/AppState.h"

namespace mirel::commands {

// Both commands read the setting at each call, so switching it takes effect at once.

CommandReply test_notification(CommandContext& context, const NoArgs&)
{
    if (context.state.settings().notifications)
        context.notifier.show(config::kProductName, "Notifications are working.");
    return nullptr;
}

CommandReply notify(CommandContext& context, const NotifyArgs& args)
{
    if (context.state.settings().notifications)
        context.notifier.show(notification_title(args.title), args.body);
    return nullptr;
}

} // namespace mirel::commands
