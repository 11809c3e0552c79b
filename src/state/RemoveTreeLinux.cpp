#include "state/RemoveTree.h"

#include <system_error>

namespace mirel {

// remove_all looks at every entry with lstat and never follows a symbolic link.
void remove_tree(const std::filesystem::path& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

} // namespace mirel
