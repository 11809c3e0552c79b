#include "commands/RelayPath.h"

namespace mirel {

bool is_relay_path_allowed(std::string_view path)
{
    return path.starts_with("/api/") && path.find("..") == std::string_view::npos
        && path.find("//") == std::string_view::npos;
}

} // namespace mirel
