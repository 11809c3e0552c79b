/*
 * Splits an address with GLib, then evens out case, absent parts and default ports so that callers
 * can compare the results directly.
 */
#include "core/Url.h"

#include "core/GOwned.h"

namespace mirel {

static std::string lower_ascii(const char* text)
{
    // GLib gives null for a component the address lacks, such as the host of "mailto:a@b"; it
    // becomes an empty string.
    std::string lowered = text ? text : "";
    for (auto& c : lowered)
        c = g_ascii_tolower(c);
    return lowered;
}

std::optional<UrlParts> parse_url(std::string_view address)
{
    // The parser reads a C string: it would judge only the part before an embedded NUL.
    if (address.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::string text(address);
    GUriPtr uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!uri)
        return std::nullopt;
    const char* path = g_uri_get_path(uri.get());
    UrlParts parts { lower_ascii(g_uri_get_scheme(uri.get())), lower_ascii(g_uri_get_host(uri.get())),
        path ? path : "", g_uri_get_port(uri.get()) };
    if (parts.port < 0 && parts.scheme == "https")
        parts.port = 443;
    else if (parts.port < 0 && parts.scheme == "http")
        parts.port = 80;
    return parts;
}

} // namespace mirel
