#pragma once

#include <string>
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

struct NavigationContext {
    // The top-level document's own navigation; false for a followed link or form of a frame
    // the engine does not name (it may be a frame inside the page).
    bool top_level { true };
    // A user's action started it, not a page's script alone.
    bool user_gesture { true };
    // The address of the page that asked, as the request's referrer names it; empty when it
    // names none.
    std::string requester {};
};

// Where the mail view may go. Tests run in a fixed order and the first match decides; only
// scheme, host and path are looked at (port, query and fragment never are), and for blob:
// addresses the origin inside them. Allow for a navigation that is not known to be the top
// level's lets it start; it is asked again once it is.
NavigationVerdict decide_mail_navigation(std::string_view address, NavigationContext = {});

// Where the splash and sign-in views may go: only the program's own pages, about:blank and the
// page's own srcdoc frames. An
// address that the user dropped or clicked opens in the default handler where the mail view
// would open it; everything else is refused and stays refused.
NavigationVerdict decide_local_navigation(std::string_view address, NavigationContext = {});

} // namespace mirel
