#pragma once

#include "core/DataFolders.h"

#include <string_view>

namespace mirel {

// Records work for the next start (kWipeFlag, kForgetFlag): the file holds the single byte "1". Failures are
// ignored.
void write_flag(std::string_view name);

// Whether a flag file exists; its content is never read.
bool has_flag(std::string_view name);
void remove_flag(std::string_view name);

// Deletes every folder where the web engine keeps data (engine_data_folders: the profile, the
// pages' local storage, the caches; links inside are removed as links, their targets untouched),
// then accounts.bin, the lock marker, settings.json and zoom.json, and the temporary files that
// saves of them left behind when their process ended before the rename. Each step ignores
// failures.
void erase_local_data();

// Run by start-up before the settings are loaded and before any view exists: the temporary files
// of saves that a process did not finish are removed, wipe.flag erases and is deleted, then
// forget.flag deletes accounts.bin, the lock marker and the engine's data (where the forgotten
// sessions' tokens are kept) and is deleted.
void apply_pending_flags();

} // namespace mirel
