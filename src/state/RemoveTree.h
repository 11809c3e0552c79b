#pragma once

#include <filesystem>

namespace mirel {

// Deletes the folder (or file) with everything in it. Links inside it, symbolic links and on
// Windows junctions and other reparse points too, are removed as links: their targets are never
// entered or touched. Whatever cannot be deleted (a file held open) stays; failures are ignored.
void remove_tree(const std::filesystem::path&);

} // namespace mirel
