#pragma once

#include <optional>
#include <span>
#include <string>

namespace mirel {

// What the program prints for "--version" or "--help" before it exits with status 0, without
// registering as the single instance (so a running instance is not woken). nullopt for every
// other command line: the launch arguments are otherwise not examined.
std::optional<std::string> command_line_answer(std::span<char* const> arguments);

} // namespace mirel
