#pragma once

// The list of what a per-user install placed, written by the install step beside this program.
// Each line is one entry, its fields separated by tabs; paths are relative to the install
// prefix, so the installed tree can be moved as a whole (a staged DESTDIR install included).
//
//   mirel-install-manifest 1
//   file    <sha256 of the content>   <path>
//   link    <target of the link>      <path>
//   folder  <path>                    (a folder the install created)

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirel::uninstall {

enum class EntryKind {
    File,
    Link,
    Folder,
};

struct ManifestEntry {
    EntryKind kind;
    std::string path;
    // The content's SHA-256 (hex) for a file, the link's target for a link, empty for a folder.
    std::string expected;
};

struct InstallManifest {
    std::vector<ManifestEntry> entries;
};

inline constexpr std::string_view kManifestHeader = "mirel-install-manifest 1";

// A path that stays inside the prefix: relative, no empty, "." or ".." parts, no control
// characters. Anything else in a manifest would let it remove files outside the install.
bool is_contained_relative_path(std::string_view path);

// The manifest, or nullopt with `error` set when any line is malformed: a manifest that cannot
// be read whole is not acted on at all.
std::optional<InstallManifest> parse_manifest(std::string_view text, std::string& error);

} // namespace mirel::uninstall
