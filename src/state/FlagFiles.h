#pragma once

#include "core/DataFolders.h"

#include <string_view>

namespace mirel {

// Records work for the next start (kWipeFlag, kForgetFlag): the file holds the single byte "1". Failures are
// ignored.
void write_flag(std::string_view name);

// Deletes the local data folder (the web engine's profile; links inside are removed as links,
// their targets untouched), then accounts.bin and settings.json. Each step ignores failures.
void erase_local_data();

// Run by start-up before the settings are loaded and before any view exists:
// wipe.flag erases and is deleted, then forget.flag deletes accounts.bin and is deleted.
void apply_pending_flags();

} // namespace mirel
