#include "commands/Dispatcher.h"

#include "commands/CommandTable.h"
#include "core/AccessRules.h"

namespace mirel {

Dispatcher::Dispatcher(CommandContext& context)
    : m_context(context)
{
}

void Dispatcher::dispatch(const shell::BridgeCall& call, ReplyCallback reply)
{
    const CommandSpec* spec = find_command(call.command);
    // An unknown command and a caller outside the row's audience get the same answer, so that a
    // page cannot probe the table.
    if (!spec
        || !is_caller_allowed(spec->audience, { call.page_address, call.window_label, call.view_label })) {
        reply(Error::from("Command " + call.command + " not allowed by ACL"));
        return;
    }
    spec->run(m_context, spec->name, call.args, std::move(reply));
}

} // namespace mirel
