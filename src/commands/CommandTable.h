#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mirel {

enum class ArgType { Text, Flag, Any };
enum class CommandKind { Sync, Async };

struct ArgSpec {
    std::string_view name;
    ArgType type;
};

struct CommandSpec {
    std::string_view name;
    std::vector<ArgSpec> args;
    CommandKind kind;
};

// Every command the pages may call, in the order in which names are matched.
std::span<const CommandSpec> command_table();
// Exact, case-sensitive lookup.
const CommandSpec* find_command(std::string_view name);

// The named arguments, decoded in the table's order and typed as the table says.
struct DecodedArgs {
    nlohmann::json values = nlohmann::json::object();
    std::string text(std::string_view name) const { return values.at(std::string(name)).get<std::string>(); }
    bool flag(std::string_view name) const { return values.at(std::string(name)).get<bool>(); }
    const nlohmann::json& any(std::string_view name) const { return values.at(std::string(name)); }
};

// Decodes a page's argument object; the error names the command and the argument.
std::variant<DecodedArgs, std::string> decode_args(const CommandSpec&, const nlohmann::json& args);

} // namespace mirel
