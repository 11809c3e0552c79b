// Removes an installed Mirel Mail. The program starts it from beside its own executable when
// the user deletes the application, and then exits; this process goes on alone.
//
// A per-user install (cmake --install, scripts/install) leaves a manifest beside this program:
// exactly what it lists is removed. Without one, the program came from the system's package,
// which only the package manager may remove: PackageKit is asked where it exists, and otherwise
// the user is told the one command to run.

#include "InstallManifest.h"
#include "PackageRemoval.h"
#include "UninstallConfig.h"
#include "UserInstallRemoval.h"

#include <glib.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace mirel::uninstall;

static std::string read_file(const fs::path& path, bool& ok)
{
    g_autofree char* contents = nullptr;
    gsize length = 0;
    ok = g_file_get_contents(path.c_str(), &contents, &length, nullptr);
    return ok ? std::string(contents, length) : std::string();
}

// The install prefix: this program's folder with the program folder's parts taken off.
static fs::path prefix_of(const fs::path& programFolder)
{
    fs::path prefix = programFolder;
    for ([[maybe_unused]] const auto& part : fs::path(config::kProgramFolder))
        prefix = prefix.parent_path();
    return prefix;
}

static int remove_per_user(const fs::path& programFolder, const fs::path& manifestFile)
{
    bool ok = false;
    std::string text = read_file(manifestFile, ok);
    std::string error;
    auto manifest = ok ? parse_manifest(text, error) : std::nullopt;
    if (!manifest) {
        std::fprintf(stderr, "The install manifest %s cannot be read%s%s; nothing was removed.\n",
            manifestFile.c_str(), error.empty() ? "" : ": ", error.c_str());
        return 1;
    }
    fs::path prefix = prefix_of(programFolder);
    RemovalReport report = remove_user_install(prefix, *manifest, manifestFile);
    for (const auto& kept : report.kept)
        std::printf("Kept %s\n", kept.c_str());
    for (const auto& failed : report.failed)
        std::fprintf(stderr, "Could not remove %s\n", failed.c_str());
    if (!report.failed.empty()) {
        std::fprintf(
            stderr, "%s was not removed completely from %s.\n", config::kProductName, prefix.c_str());
        return 1;
    }
    std::printf("%s was removed from %s.\n", config::kProductName, prefix.c_str());
    return 0;
}

static int remove_system_package()
{
    std::string command = std::string("sudo apt remove ") + config::kPackageName;
    std::string reason;
    if (packagekit_available()) {
        std::printf("Asking the package manager to remove %s...\n", config::kProductName);
        std::fflush(stdout);
        auto failure = remove_package_with_packagekit(config::kPackageName);
        if (!failure) {
            std::printf("%s was removed.\n", config::kProductName);
            return 0;
        }
        reason = *failure;
        std::fprintf(
            stderr, "The package manager did not remove %s: %s\n", config::kProductName, reason.c_str());
    }
    std::string message = "To remove " + std::string(config::kProductName) + ", run: " + command;
    std::printf("%s\n", message.c_str());
    // Started by the program as it exits, this process may have no terminal to print to.
    notify_user(config::kProductName, message, config::kAppId);
    return 1;
}

int main(int argc, char** argv)
{
    if (argc > 1) {
        std::fprintf(stderr, "usage: %s\nRemoves %s from this computer.\n", argv[0], config::kProductName);
        return 2;
    }
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error || !self.has_parent_path()) {
        std::fprintf(
            stderr, "Cannot tell where %s is installed: %s\n", config::kProductName, error.message().c_str());
        return 1;
    }
    fs::path manifestFile = self.parent_path() / config::kManifestName;
    if (fs::exists(fs::symlink_status(manifestFile, error)))
        return remove_per_user(self.parent_path(), manifestFile);
    return remove_system_package();
}
