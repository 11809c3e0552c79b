#pragma once

#include "core/Result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace mirel {

// Replaces the file's content as a whole: the bytes go to a temporary file in the same folder,
// which is flushed to disk and renamed over the old file, so a crash or a power loss leaves
// either the old or the new content, never a mix. The file is private to the user (0600).
// A failure replaced nothing.
Result<void> write_file_atomically(const std::filesystem::path&, std::string_view bytes);

// Whether `entry`, a name in a folder, is the temporary file of a write_file_atomically of the
// file `name` beside it: what such a write leaves behind when its process ends before the rename.
bool is_unfinished_write(std::string_view entry, std::string_view name);

// The whole file; an error when it is missing or unreadable.
Result<std::string> read_whole_file(const std::filesystem::path&);

} // namespace mirel
