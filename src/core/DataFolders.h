#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace mirel {

// The data folder ($XDG_CONFIG_HOME/<app-id>) holds settings.json, accounts.bin, the flag
// files and startup.log. The local data folder ($XDG_DATA_HOME/<app-id>) holds the web
// engine's profile. Both are created private to the user (0700) when resolved with
// Create::Yes; a folder that cannot be resolved is std::nullopt.
enum class Create { No, Yes };

std::optional<std::filesystem::path> data_folder(Create = Create::Yes);
std::optional<std::filesystem::path> local_data_folder(Create = Create::Yes);

// A file of the data folder; resolving it creates the folder first (a failure to create it
// is ignored, as the later file operation then fails on its own).
std::optional<std::filesystem::path> data_file(std::string_view name);

} // namespace mirel
