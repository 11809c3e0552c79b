#pragma once

#include "InstallManifest.h"

#include <filesystem>
#include <string>
#include <vector>

namespace mirel::uninstall {

struct RemovalReport {
    std::vector<std::string> removed;
    // Listed entries left in place on purpose: changed since the install, reached only through a
    // link, or a folder that now holds something the install did not put there.
    std::vector<std::string> kept;
    // Entries that should have gone but could not be removed, each with the reason.
    std::vector<std::string> failed;
};

// Removes what the manifest lists under `prefix`, and nothing else: files only while their
// content is what the install placed, links only while they point where the install pointed
// them, then the manifest itself, then the folders the install created once they are empty,
// deepest first. Every part of an entry's path is opened from the prefix without following
// links, so nothing reached through a link (a folder of the prefix replaced by a link to one
// elsewhere) is touched.
RemovalReport remove_user_install(const std::filesystem::path& prefix, const InstallManifest& manifest,
    const std::filesystem::path& manifestFile);

} // namespace mirel::uninstall
