#include "commands/RelayPath.h"

namespace mirel {

// The HTTP library decodes a percent-encoded dot in the path before it removes dot segments,
// so "/api/%2e%2e/x" would be sent as "/x". Such a path is refused like a literal "..".
static bool has_encoded_dot(std::string_view path)
{
    path = path.substr(0, path.find_first_of("?#"));
    for (std::size_t at = path.find('%'); at != std::string_view::npos; at = path.find('%', at + 1)) {
        if (path.size() - at >= 3 && path[at + 1] == '2' && (path[at + 2] == 'e' || path[at + 2] == 'E'))
            return true;
    }
    return false;
}

bool is_relay_path_allowed(std::string_view path)
{
    return path.starts_with("/api/") && path.find("..") == std::string_view::npos
        && path.find("//") == std::string_view::npos && !has_encoded_dot(path);
}

} // namespace mirel
