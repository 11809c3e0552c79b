#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace mirel {

// The file calls behind the diagnostics log (DiagLog.h), which differ per system.

// Appends the bytes to the file, creating it (private to the user) when missing. The file is
// opened for this call alone and shared with other programs for reading, writing and deletion
// while open, so an editor or a log viewer holding it neither blocks nor is blocked. False when
// the file cannot be opened or a write fails; a failed write may leave part of the bytes.
// When the file's size with the bytes added would pass `limit`, the file is emptied first and
// `restartNote` written ahead of the bytes.
bool append_to_log_file(
    const std::filesystem::path&, std::string_view bytes, std::size_t limit, std::string_view restartNote);

// The process's standard error; failures are ignored.
void write_to_standard_error(std::string_view bytes);

// Deletes the file; failures (a missing file, another program holding it without sharing
// deletion) are ignored.
void delete_log_file(const std::filesystem::path&);

} // namespace mirel
