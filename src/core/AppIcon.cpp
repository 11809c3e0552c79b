/*
 * Finds the icon by working back from the executable's path to the install prefix, then trying the
 * themed name, the installed PNG and the build tree's file in that order. app_icon() gathers the
 * real paths and keeps the answer for the life of the process.
 */
#include "core/AppIcon.h"

#include "core/BuildConfig.h"

#include <glib.h>

namespace mirel {

namespace fs = std::filesystem;

static bool is_file(const fs::path& path)
{
    // The error_code overload makes an unreadable or missing path count as no file instead of
    // throwing.
    std::error_code error;
    return fs::is_regular_file(path, error);
}

std::string choose_app_icon(
    const fs::path& executable, const std::vector<fs::path>& dataFolders, const fs::path& buildTreeIcon)
{
    // An installed executable sits in <prefix>/<program folder>; its icons in <prefix>/<data folder>.
    fs::path prefix = executable.parent_path();
    fs::path programFolder = config::kInstallProgramDir;
    // Strips the program folder from the end, part by part: with "lib/x", "/usr/lib/x" loses "x",
    // then "lib", and leaves "/usr". A mismatch means the program is not installed.
    for (auto part = programFolder.end(); part != programFolder.begin();) {
        --part;
        if (prefix.filename() != *part)
            return is_file(buildTreeIcon) ? buildTreeIcon.string() : std::string();
        prefix = prefix.parent_path();
    }
    fs::path share = prefix / config::kInstallDataDir;
    fs::path icons = share / "icons" / "hicolor";
    std::string name = config::kAppId;
    if (is_file(icons / "scalable" / "apps" / (name + ".svg"))) {
        for (const auto& folder : dataFolders) {
            std::error_code error;
            // Compares the folders themselves, not their spelling, so a symbolic link to the share
            // folder matches too.
            if (fs::equivalent(folder, share, error))
                return name;
        }
    }
    fs::path installed = icons / "256x256" / "apps" / (name + ".png");
    if (is_file(installed))
        return installed.string();
    return is_file(buildTreeIcon) ? buildTreeIcon.string() : std::string();
}

const std::string& app_icon()
{
    static const std::string icon = [] {
        std::error_code error;
        fs::path executable = fs::read_symlink("/proc/self/exe", error);
        std::vector<fs::path> dataFolders { g_get_user_data_dir() };
        for (const char* const* folder = g_get_system_data_dirs(); *folder; ++folder)
            dataFolders.emplace_back(*folder);
        return choose_app_icon(error ? fs::path() : executable, dataFolders, config::kBuildTreeIcon);
    }();
    return icon;
}

} // namespace mirel
