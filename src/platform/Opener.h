#pragma once

#include <string>

namespace mirel {

// Asks the desktop to open an address (a web or mail link, a folder) with the user's default
// handler. Does not wait; failures are ignored.
void open_externally(const std::string& address);

} // namespace mirel
