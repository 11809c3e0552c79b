/*
 * Joins a file name to the data folder's path, passing on std::nullopt when that folder cannot be
 * resolved.
 */
#include "core/DataFolders.h"

namespace mirel {

std::optional<std::filesystem::path> data_file(std::string_view name)
{
    auto folder = data_folder(Create::Yes);
    if (!folder)
        return std::nullopt;
    return *folder / name;
}

} // namespace mirel
