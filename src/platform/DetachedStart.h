#pragma once

#include "core/Result.h"

#include <filesystem>
#include <string>
#include <vector>

namespace mirel {

// Starts the program with the arguments (UTF-8) as a process of its own and does not wait for
// it: the uninstaller beside the executable, the program itself again after a wipe. The new
// process inherits no handles or descriptors beyond the standard ones and outlives this one.
// An error when it cannot be started.
Result<void> start_detached(const std::filesystem::path& program, const std::vector<std::string>& arguments);

#ifdef _WIN32
// The command line that hands exactly these arguments to a program that splits its command line
// the usual way (CommandLineToArgvW, the C runtime): each quoted when it is empty or holds a
// space, tab or quote, with quotes and the backslashes before them escaped.
std::wstring windows_command_line(
    const std::filesystem::path& program, const std::vector<std::string>& arguments);
#endif

} // namespace mirel
