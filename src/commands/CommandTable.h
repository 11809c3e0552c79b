#pragma once

#include "commands/CommandArgs.h"
#include "commands/CommandContext.h"
#include "core/AccessRules.h"

#include <nlohmann/json.hpp>

#include <span>
#include <string_view>
#include <vector>

namespace mirel {

// One row of the command table: the name the pages call, the pages that may call it, the
// arguments it takes (from its handler's argument struct) and the handler, wrapped so that it
// decodes the arguments first.
struct CommandSpec {
    using Runner
        = void (*)(CommandContext&, std::string_view name, const nlohmann::json& args, ReplyCallback);

    std::string_view name;
    Audience audience;
    std::vector<ArgSpec> args;
    Runner run;
};

// Every command the pages may call, in the order in which names are matched.
std::span<const CommandSpec> command_table();
// The names of the table, in its order.
std::span<const std::string_view> command_names();
// Exact, case-sensitive lookup.
const CommandSpec* find_command(std::string_view name);

} // namespace mirel
