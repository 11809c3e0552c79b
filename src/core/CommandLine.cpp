/*
 * Answers the options that print something and end the program, by scanning the arguments from
 * left to right.
 */
#include "core/CommandLine.h"

#include "core/BuildConfig.h"

#include <string_view>

namespace mirel {

std::optional<std::string> command_line_answer(std::span<char* const> arguments)
{
    // Starts at 1 to skip the program name, and an empty list is fine. The first match wins, so
    // "--help --version" prints the help; a null entry is read as an empty argument.
    for (size_t i = 1; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i] ? arguments[i] : "";
        if (argument == "--version")
            return std::string("mirel (") + config::kProductName + ") " + config::kVersion + "\n";
        if (argument == "--help" || argument == "-h") {
            return std::string("Usage: mirel [--autostart]\n\n") + "The desktop client of "
                + config::kProductName + ", an end-to-end encrypted webmail service.\n"
                + "Starting it while it runs shows the running instance's window.\n\n" + "Options:\n"
                + "  --autostart  passed by the launch-at-login entry; changes nothing\n"
                + "  --version    print the version and exit\n" + "  --help       print this help and exit\n";
        }
    }
    return std::nullopt;
}

} // namespace mirel
