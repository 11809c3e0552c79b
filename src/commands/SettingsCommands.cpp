#include "commands/Commands.h"
#include "state/AppState.h"

namespace mirel::commands {

CommandReply get_settings(CommandContext& context, const NoArgs&)
{
    return settings_to_json(context.state.settings());
}

CommandReply set_flag(CommandContext& context, const SetFlagArgs& args)
{
    // A name that may not be set changes nothing; the settings are saved all the same.
    save_settings(context.state.update_settings(
        [&](Settings& settings) { set_flag_by_name(settings, args.key, args.value); }));
    return nullptr;
}

} // namespace mirel::commands
