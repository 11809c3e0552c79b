#include "views/NavigationPolicy.h"

#include "core/BuildConfig.h"
#include "core/Url.h"

#include <string>

namespace mirel {

NavigationVerdict decide_mail_navigation(std::string_view address, NavigationContext context)
{
    auto parts = parse_url(address);
    if (!parts)
        return NavigationVerdict::Deny;
    const std::string& scheme = parts->scheme;
    const std::string& host = parts->host;
    std::string& path = parts->path;

    if (scheme == config::kAssetScheme || address == "about:blank")
        return NavigationVerdict::Allow;
    // Pages made on the spot load in frames. At the top they would replace the mail page, so
    // only the mail page itself may open one there: a blob: address made by its own origin.
    // The engine does not say who asked for a data: or about: address, so those stay out.
    if (scheme == "about" || scheme == "data" || scheme == "blob") {
        if (!context.top_level)
            return NavigationVerdict::Allow;
        const std::string ownBlobs = std::string("blob:") + config::kServiceOrigin + "/";
        return address.starts_with(ownBlobs) ? NavigationVerdict::Allow : NavigationVerdict::Deny;
    }
    // The local pages' host name only exists under the local scheme, which is allowed above;
    // the same name under http or https would be some host of the network.
    if (host == "localhost")
        return NavigationVerdict::Allow;
    // As a browser's URL parser does, an http(s) address without a path has the path "/".
    if (path.empty() && (scheme == "http" || scheme == "https"))
        path = "/";
    const std::string serviceHost = config::kServiceHost;
    if (!host.empty() && (host == serviceHost || host == "www." + serviceHost)) {
        const bool signIn
            = path == "/" || path == "/index.html" || path == "/login.html" || path == "/register.html";
        // A frame's script alone may not swap the mail view for the sign-in view.
        if (signIn && (context.top_level || context.user_gesture))
            return NavigationVerdict::DenyAndShowSignIn;
        return NavigationVerdict::Allow;
    }
    if (scheme == "http" || scheme == "https" || scheme == "mailto") {
        // Nothing opens outside the program without the user's doing.
        if (context.user_gesture)
            return NavigationVerdict::DenyAndOpenExternally;
        return context.top_level ? NavigationVerdict::Deny : NavigationVerdict::Allow;
    }
    return NavigationVerdict::Deny;
}

} // namespace mirel
