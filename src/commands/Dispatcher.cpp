#include "commands/Dispatcher.h"

#include "commands/CommandTable.h"
#include "core/AccessRules.h"

namespace mirel {

Dispatcher::Dispatcher(CommandContext& context)
    : m_context(context)
{
}

void Dispatcher::dispatch(const CommandCall& call, ReplyCallback reply)
{
    const CallOrigin origin { call.page_address, call.window_label, call.view_label };
    if (!is_call_allowed(call.command, command_names(), origin)) {
        reply(Error::from("Command " + call.command + " not allowed by ACL"));
        return;
    }
    const CommandSpec* spec = find_command(call.command);
    spec->run(m_context, spec->name, call.args, std::move(reply));
}

} // namespace mirel
