#include "UserInstallRemoval.h"

#include <glib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

namespace mirel::uninstall {

namespace fs = std::filesystem;

static std::optional<std::string> file_sha256(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    g_autoptr(GChecksum) checksum = g_checksum_new(G_CHECKSUM_SHA256);
    char buffer[64 * 1024];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        g_checksum_update(checksum, reinterpret_cast<const guchar*>(buffer), in.gcount());
    if (in.bad())
        return std::nullopt;
    return std::string(g_checksum_get_string(checksum));
}

static size_t depth(const std::string& path) { return std::count(path.begin(), path.end(), '/'); }

RemovalReport remove_user_install(
    const fs::path& prefix, const InstallManifest& manifest, const fs::path& manifestFile)
{
    RemovalReport report;
    auto remove = [&](const fs::path& path, const std::string& shown) {
        std::error_code error;
        if (fs::remove(path, error))
            report.removed.push_back(shown);
        else if (error)
            report.failed.push_back(shown + ": " + error.message());
    };

    for (const auto& entry : manifest.entries) {
        fs::path path = prefix / entry.path;
        std::error_code error;
        auto status = fs::symlink_status(path, error);
        if (error || status.type() == fs::file_type::not_found)
            continue;
        if (entry.kind == EntryKind::File) {
            if (status.type() != fs::file_type::regular || file_sha256(path) != entry.expected) {
                report.kept.push_back(path.string() + " (changed since it was installed)");
                continue;
            }
            remove(path, path.string());
        } else if (entry.kind == EntryKind::Link) {
            if (status.type() != fs::file_type::symlink
                || fs::read_symlink(path, error) != fs::path(entry.expected)) {
                report.kept.push_back(path.string() + " (changed since it was installed)");
                continue;
            }
            remove(path, path.string());
        }
    }

    remove(manifestFile, manifestFile.string());

    std::vector<const ManifestEntry*> folders;
    for (const auto& entry : manifest.entries) {
        if (entry.kind == EntryKind::Folder)
            folders.push_back(&entry);
    }
    std::stable_sort(folders.begin(), folders.end(),
        [](const ManifestEntry* a, const ManifestEntry* b) { return depth(a->path) > depth(b->path); });
    for (const ManifestEntry* entry : folders) {
        fs::path path = prefix / entry->path;
        std::error_code error;
        // A link in a folder's place is not the folder the install made; removing it would
        // remove the link, not a folder.
        if (fs::symlink_status(path, error).type() != fs::file_type::directory)
            continue;
        if (!fs::is_empty(path, error)) {
            report.kept.push_back(path.string() + " (not empty)");
            continue;
        }
        remove(path, path.string());
    }
    return report;
}

} // namespace mirel::uninstall
