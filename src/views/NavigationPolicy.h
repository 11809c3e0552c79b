#pragma once

#include <string_view>

namespace mirel {

enum class NavigationVerdict {
    Allow,
    // The service's own landing and sign-in pages: the local sign-in view takes over.
    DenyAndShowSignIn,
    // Another site or a mail address: the user's default handler opens it.
    DenyAndOpenExternally,
    Deny,
};

// Where the mail view may go. Tests run in a fixed order and the first match decides; only
// scheme, host and path are looked at (port, query and fragment never are).
NavigationVerdict decide_mail_navigation(std::string_view address);

} // namespace mirel
