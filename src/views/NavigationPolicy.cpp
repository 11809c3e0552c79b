#include "views/NavigationPolicy.h"

#include "core/AccessRules.h"
#include "core/BuildConfig.h"
#include "core/Url.h"

#include <string>

namespace mirel {

namespace {

    bool is_service_host(const std::string& host)
    {
        const std::string serviceHost = config::kServiceHost;
        return !host.empty() && (host == serviceHost || host == "www." + serviceHost);
    }

    // Whether a page of another origin than the service's asked for the navigation. A request
    // that names no requester is taken as the top document's own: the service's pages send no
    // referrer.
    bool asked_by_another_origin(std::string_view requester)
    {
        if (requester.empty())
            return false;
        const std::string origin = config::kServiceOrigin;
        const std::string wwwOrigin = [&] {
            const auto host = origin.find("://") + 3;
            return origin.substr(0, host) + "www." + origin.substr(host);
        }();
        for (const std::string& own : { origin, wwwOrigin }) {
            if (requester == own || requester.starts_with(own + "/"))
                return false;
        }
        return true;
    }

} // namespace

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
    if (is_service_host(host)) {
        const bool signIn
            = path == "/" || path == "/index.html" || path == "/login.html" || path == "/register.html";
        if (!signIn)
            return NavigationVerdict::Allow;
        // The sign-in view takes over for the user's click or the top document's own script; a
        // frame's script alone may not swap the mail view for it.
        if (context.user_gesture || (context.top_level && !asked_by_another_origin(context.requester)))
            return NavigationVerdict::DenyAndShowSignIn;
        return context.top_level ? NavigationVerdict::Deny : NavigationVerdict::Allow;
    }
    if (scheme == "http" || scheme == "https" || scheme == "mailto") {
        // Nothing opens outside the program without the user's doing.
        if (context.user_gesture)
            return NavigationVerdict::DenyAndOpenExternally;
        return context.top_level ? NavigationVerdict::Deny : NavigationVerdict::Allow;
    }
    return NavigationVerdict::Deny;
}

NavigationVerdict decide_local_navigation(std::string_view address, NavigationContext context)
{
    // A srcdoc frame holds what the page itself wrote into it, under the page's own origin.
    if (is_local_page_address(address) || address == "about:blank" || address == "about:srcdoc")
        return NavigationVerdict::Allow;
    if (decide_mail_navigation(address, context) == NavigationVerdict::DenyAndOpenExternally)
        return NavigationVerdict::DenyAndOpenExternally;
    return NavigationVerdict::Deny;
}

} // namespace mirel
