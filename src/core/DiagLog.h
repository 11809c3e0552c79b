#pragma once

#include <cstddef>
#include <string_view>

namespace mirel {

// The log's size at most. A program left running for weeks mounts its views thousands of times
// and logs each mount: a line that would take the file past this size starts it anew, with a
// first line saying so, so that the data folder does not grow with the length of a run.
inline constexpr std::size_t kDiagLogLimit = 256 * 1024;

// Appends one line to startup.log in the data folder. The file is opened and closed for every
// line so that it can be read (or deleted) at any time while the program runs. A line that
// cannot be written there goes to standard error; no failure reaches the caller: the
// diagnostics log must never disturb the program it describes.
void diag_log(std::string_view message);

// Start-up removes the previous run's log before writing its first line.
void diag_log_reset();

} // namespace mirel
