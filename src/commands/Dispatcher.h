#pragma once

#include "commands/CommandContext.h"
#include "shell/PageBridge.h"

namespace mirel {

// Receives every call from the pages: looks the command up in the command table, checks the
// caller against that row's audience, decodes the arguments and runs the row's handler. It needs
// no window and leaves the call's own reply channel alone: the answer goes to the callback.
class Dispatcher {
public:
    explicit Dispatcher(CommandContext&);

    void dispatch(const shell::BridgeCall&, ReplyCallback);

private:
    CommandContext& m_context;
};

} // namespace mirel
