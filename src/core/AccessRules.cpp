#include "core/AccessRules.h"

#include "core/BuildConfig.h"
#include "core/Url.h"

#include <algorithm>
#include <array>
#include <string>

namespace mirel {

bool is_local_page_address(std::string_view address)
{
    auto parts = parse_url(address);
    return parts && parts->scheme == config::kAssetScheme && parts->host == config::kAssetHost;
}

bool is_call_allowed(
    std::string_view command, std::span<const std::string_view> listedCommands, const CallOrigin& origin)
{
    if (std::find(listedCommands.begin(), listedCommands.end(), command) == listedCommands.end())
        return false;

    constexpr std::array<std::string_view, 3> kViews { "auth", "mail", "splash" };
    const bool audience = origin.window_label == "main"
        || std::find(kViews.begin(), kViews.end(), origin.view_label) != kViews.end();
    if (!audience)
        return false;

    auto parts = parse_url(origin.page_address);
    if (!parts)
        return false;
    if (parts->scheme == config::kAssetScheme)
        return parts->host == config::kAssetHost;
    if (parts->scheme != "https")
        return false;
    // The service's host on another port is another origin, which may be anyone's server.
    static const int servicePort = parse_url(config::kServiceOrigin).value_or(UrlParts {}).port;
    const std::string serviceHost = config::kServiceHost;
    if (parts->port == servicePort && (parts->host == serviceHost || parts->host == "www." + serviceHost))
        return true;
    static const auto testOrigin = parse_url(config::kTestServiceOrigin);
    return testOrigin && parts->host == testOrigin->host && parts->port == testOrigin->port;
}

} // namespace mirel
