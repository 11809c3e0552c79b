#pragma once

#include <string>

namespace mirel {

// The script the shell adds to the mail page after the session hand-off: title bar, account
// picker, settings overlay, string tables and notification bridge, joined at build time from
// inject/ and told this platform and the service's mail domain (the service host).
const std::string& mail_shell_script();

} // namespace mirel
