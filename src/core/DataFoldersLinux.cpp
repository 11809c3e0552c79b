/*
 * Builds each folder path by appending the application id to a base directory. GLib's user
 * directories go through app_folder(), while XDG_RUNTIME_DIR is read directly by runtime_folder().
 * The disk is touched only for Create::Yes, so engine_data_folders() lists its paths without
 * creating them or checking that they exist.
 */
#include "core/DataFolders.h"

#include "core/BuildConfig.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <system_error>

namespace mirel {

static std::optional<std::filesystem::path> app_folder(const char* base, Create create)
{
    // An empty base would leave a relative path, which would follow the working directory.
    if (!base || !*base)
        return std::nullopt;
    std::filesystem::path folder = std::filesystem::path(base) / config::kAppId;
    if (create == Create::Yes) {
        // Missing parents get the usual 0700 of XDG folders; the folder itself is private.
        g_mkdir_with_parents(folder.c_str(), 0700);
    }
    return folder;
}

std::optional<std::filesystem::path> data_folder(Create create)
{
    return app_folder(g_get_user_config_dir(), create);
}

std::optional<std::filesystem::path> local_data_folder(Create create)
{
    return app_folder(g_get_user_data_dir(), create);
}

static std::optional<std::filesystem::path> runtime_folder()
{
    // g_get_user_runtime_dir() would fall back to the cache directory on disk when the variable is
    // unset.
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (!runtime || !g_path_is_absolute(runtime))
        return std::nullopt;
    return std::filesystem::path(runtime) / config::kAppId;
}

std::optional<std::filesystem::path> local_storage_folder()
{
    auto folder = runtime_folder();
    if (!folder)
        return std::nullopt;
    return *folder / "local-storage";
}

std::vector<std::filesystem::path> engine_data_folders()
{
    std::vector<std::filesystem::path> folders;
    // Elements of an initializer list are const; `auto` copies each one, so the move below takes
    // from that copy.
    for (auto folder :
        { local_data_folder(Create::No), runtime_folder(), app_folder(g_get_user_cache_dir(), Create::No) }) {
        if (folder)
            folders.push_back(std::move(*folder));
    }
    return folders;
}

std::optional<std::filesystem::path> executable_path()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !path.is_absolute())
        return std::nullopt;
    return path;
}

} // namespace mirel
