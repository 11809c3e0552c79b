#include "views/NavigationPolicy.h"

#include "core/BuildConfig.h"
#include "core/Url.h"

#include <string>

namespace mirel {

NavigationVerdict decide_mail_navigation(std::string_view address)
{
    auto parts = parse_url(address);
    if (!parts)
        return NavigationVerdict::Deny;
    const std::string& scheme = parts->scheme;
    const std::string& host = parts->host;
    std::string& path = parts->path;

    if (scheme == config::kAssetScheme || scheme == "about" || scheme == "data" || scheme == "blob")
        return NavigationVerdict::Allow;
    // The local pages' host name only exists under the local scheme, which is allowed above;
    // the same name under http or https would be some host of the network.
    if (host == "localhost")
        return NavigationVerdict::Allow;
    // As a browser's URL parser does, an http(s) address without a path has the path "/".
    if (path.empty() && (scheme == "http" || scheme == "https"))
        path = "/";
    const std::string serviceHost = config::kServiceHost;
    if (!host.empty() && (host == serviceHost || host == "www." + serviceHost)) {
        if (path == "/" || path == "/index.html" || path == "/login.html" || path == "/register.html")
            return NavigationVerdict::DenyAndShowSignIn;
        return NavigationVerdict::Allow;
    }
    if (scheme == "http" || scheme == "https" || scheme == "mailto")
        return NavigationVerdict::DenyAndOpenExternally;
    return NavigationVerdict::Deny;
}

} // namespace mirel
