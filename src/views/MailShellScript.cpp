#include "views/MailShellScript.h"

namespace mirel {

const std::string& mail_shell_script()
{
    // FIXME: the mail page's title bar, account picker, settings overlay and notification
    // bridge are not written yet; until they are, the mail view gets the hand-off alone.
    static const std::string script;
    return script;
}

} // namespace mirel
