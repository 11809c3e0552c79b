#include "core/AccessRules.h"

#include "core/BuildConfig.h"

#include <glib.h>

#include <array>
#include <string>

namespace mirel {

namespace {

struct ParsedAddress {
    std::string scheme;
    std::string host;
};

bool parse_address(std::string_view address, ParsedAddress& out)
{
    std::string text(address);
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return false;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    out.scheme = scheme ? scheme : "";
    out.host = host ? host : "";
    g_uri_unref(uri);
    for (auto& c : out.scheme)
        c = g_ascii_tolower(c);
    for (auto& c : out.host)
        c = g_ascii_tolower(c);
    return true;
}

} // namespace

bool is_local_page_address(std::string_view address)
{
    ParsedAddress parsed;
    return parse_address(address, parsed) && parsed.scheme == config::kAssetScheme && parsed.host == config::kAssetHost;
}

bool is_call_allowed(std::string_view command, std::string_view pageAddress, std::string_view windowLabel,
    std::string_view viewLabel, bool (*isOfferedCommand)(std::string_view))
{
    if (!isOfferedCommand || !isOfferedCommand(command))
        return false;

    constexpr std::array<std::string_view, 3> kViews { "auth", "mail", "splash" };
    bool audience = windowLabel == "main";
    for (auto label : kViews)
        audience = audience || viewLabel == label;
    if (!audience)
        return false;

    ParsedAddress parsed;
    if (!parse_address(pageAddress, parsed))
        return false;
    if (parsed.scheme == config::kAssetScheme)
        return parsed.host == config::kAssetHost;
    if (parsed.scheme != "https")
        return false;
    const std::string serviceHost = config::kServiceHost;
    return parsed.host == serviceHost || parsed.host == "www." + serviceHost;
}

} // namespace mirel
