#include "views/NavigationPolicy.h"

#include "core/BuildConfig.h"

#include <glib.h>

#include <string>

namespace mirel {

NavigationVerdict decide_mail_navigation(std::string_view address)
{
    std::string text(address);
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return NavigationVerdict::Deny;
    std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
    std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    std::string path = g_uri_get_path(uri) ? g_uri_get_path(uri) : "";
    g_uri_unref(uri);
    for (auto& c : scheme)
        c = g_ascii_tolower(c);
    for (auto& c : host)
        c = g_ascii_tolower(c);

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
