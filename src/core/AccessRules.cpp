/*
 * Decides whether a page may call a command, by checking in turn where the caller is shown, which
 * origin its address parses to, and whether the command's audience covers that origin. An address
 * that does not parse or matches no known origin is refused.
 */
#include "core/AccessRules.h"

#include "core/BuildConfig.h"
#include "core/Url.h"
#include "core/ViewLabel.h"

#include <string>

namespace mirel {

namespace {

    bool serves(Audience audience, Audience pages)
    {
        // Audiences are bit sets: AllPages (3) and ServicePages (2) share a bit, LocalPages (1)
        // and ServicePages share none.
        return (static_cast<unsigned>(audience) & static_cast<unsigned>(pages)) != 0;
    }

} // namespace

bool is_local_page_address(std::string_view address)
{
    auto parts = parse_url(address);
    return parts && parts->scheme == config::kAssetScheme && parts->host == config::kAssetHost;
}

bool is_caller_allowed(Audience audience, const CallOrigin& origin)
{
    if (origin.window_label != kMainWindowLabel && !view_label_from(origin.view_label))
        return false;

    auto parts = parse_url(origin.page_address);
    if (!parts)
        return false;
    if (parts->scheme == config::kAssetScheme)
        return parts->host == config::kAssetHost && serves(audience, Audience::LocalPages);
    if (parts->scheme != "https")
        return false;
    // The service's host on another port is another origin, which may be anyone's server.
    static const int servicePort = parse_url(config::kServiceOrigin).value_or(UrlParts {}).port;
    const std::string serviceHost = config::kServiceHost;
    if (!serves(audience, Audience::ServicePages))
        return false;
    if (parts->port == servicePort && (parts->host == serviceHost || parts->host == "www." + serviceHost))
        return true;
    // Parsed once per process; if the configured origin does not parse, this stays empty and the
    // function returns false here.
    static const auto testOrigin = parse_url(config::kTestServiceOrigin);
    return testOrigin && parts->host == testOrigin->host && parts->port == testOrigin->port;
}

} // namespace mirel
