#pragma once

#include <string_view>

namespace mirel {

// Appends one line to startup.log in the data folder. The file is opened and closed for every
// line so that it can be read (or deleted) at any time while the program runs. A line that
// cannot be written there goes to standard error; no failure reaches the caller: the
// diagnostics log must never disturb the program it describes.
void diag_log(std::string_view message);

// Start-up removes the previous run's log before writing its first line.
void diag_log_reset();

} // namespace mirel
