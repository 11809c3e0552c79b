#pragma once

#include <string>

namespace mirel {

// The script the shell adds to the mail page after the session hand-off (title bar, account
// picker, settings overlay, notification bridge).
const std::string& mail_shell_script();

} // namespace mirel
