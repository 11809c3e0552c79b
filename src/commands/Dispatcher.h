#pragma once

#include "commands/CommandContext.h"

#include <nlohmann/json.hpp>

#include <string>

namespace mirel {

// One call of __SHELL__.core.invoke(command, args) from a page.
struct CommandCall {
    std::string command;
    nlohmann::json args;
    // Where the call comes from, for the access rules.
    std::string page_address;
    std::string window_label;
    std::string view_label;
};

// Receives every call from the pages: checks it against the access rules, decodes its
// arguments and runs the command of the command table. It needs no window: the answer goes to
// the reply callback.
class Dispatcher {
public:
    explicit Dispatcher(CommandContext&);

    void dispatch(const CommandCall&, ReplyCallback);

private:
    CommandContext& m_context;
};

} // namespace mirel
