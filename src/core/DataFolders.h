#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace mirel {

// The data folder ($XDG_CONFIG_HOME/<app-id>; on Windows the roaming application data folder
// joined with the identifier) holds the files named below. The local data folder
// ($XDG_DATA_HOME/<app-id>; on Windows the local application data folder joined with the
// identifier) holds the web engine's profile. Both are created private to the user (0700 on
// Linux; on Windows they inherit the user's known folder's access rules) when resolved with
// Create::Yes; a folder that cannot be resolved is std::nullopt.
enum class Create { No, Yes };

inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kAccountsFile = "accounts.bin";
// The mail view's zoom level (state/ZoomLevel.h).
inline constexpr std::string_view kZoomFile = "zoom.json";
inline constexpr std::string_view kWipeFlag = "wipe.flag";
inline constexpr std::string_view kForgetFlag = "forget.flag";
// Present while the session is locked, so that a new start shows the lock page again.
inline constexpr std::string_view kLockedFlag = "locked.flag";
inline constexpr std::string_view kStartupLogFile = "startup.log";

std::optional<std::filesystem::path> data_folder(Create = Create::Yes);
std::optional<std::filesystem::path> local_data_folder(Create = Create::Yes);
// The pages' local storage, kept off the disk: $XDG_RUNTIME_DIR/<app-id>/local-storage (a
// user-private memory file system). std::nullopt without an absolute XDG_RUNTIME_DIR, and always
// on Windows, where the web view keeps it in its profile.
std::optional<std::filesystem::path> local_storage_folder();
// Every folder where the web engine keeps data of this program: the local data folder (its
// profile and caches), the runtime folder of the pages' local storage and $XDG_CACHE_HOME/<app-id>.
std::vector<std::filesystem::path> engine_data_folders();

// A file of the data folder; resolving it creates the folder first (a failure to create it
// is ignored, as the later file operation then fails on its own).
std::optional<std::filesystem::path> data_file(std::string_view name);

// The absolute path of the running executable; std::nullopt when the system does not say.
std::optional<std::filesystem::path> executable_path();

#ifdef _WIN32
// The Windows known folders under which the two data folders live (FOLDERID_RoamingAppData,
// FOLDERID_LocalAppData).
enum class KnownFolder { RoamingAppData, LocalAppData };
std::optional<std::filesystem::path> known_folder(KnownFolder);
// Points a known folder elsewhere for the rest of the process (std::nullopt: the system's
// again). Tests use it, as the XDG variables serve on Linux, to give every run private folders;
// the program never calls it.
void override_known_folder(KnownFolder, std::optional<std::filesystem::path>);
#endif

} // namespace mirel
