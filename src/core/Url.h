#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirel {

// The parts of an absolute address that the program's rules look at. Scheme and host are
// lower-cased (ASCII); the path is kept as written.
struct UrlParts {
    std::string scheme;
    std::string host;
    std::string path;
    // The port the address names, or its scheme's default (443 for https, 80 for http); -1 when
    // neither gives one.
    int port = -1;
};

// std::nullopt when the text is not an absolute address (GLib's RFC 3986 parser).
std::optional<UrlParts> parse_url(std::string_view address);

} // namespace mirel
