/*
 * Turns manifest text into a list of entries, or rejects it as a whole at the first bad line. The
 * parser takes the header first, then splits each later line at its tabs and checks the fields for
 * their kind before storing the entry. The views used on the way point into the caller's text; the
 * stored strings are copies.
 */
#include "InstallManifest.h"

#include <algorithm>

namespace mirel::uninstall {

bool is_contained_relative_path(std::string_view path)
{
    if (path.empty() || path.front() == '/')
        return false;
    if (std::any_of(path.begin(), path.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
        return false;
    // The loop still runs when start equals the size, so a trailing slash yields an empty part:
    // for "a/" the second pass starts at 2 and rejects the path. For "a", start becomes 2, past
    // the size of 1, and the loop ends.
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

static std::vector<std::string_view> split_fields(std::string_view line)
{
    // Even an empty line gives one (empty) field, so the caller may read fields[0] unchecked.
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (true) {
        size_t tab = line.find('\t', start);
        fields.push_back(
            line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos)
            return fields;
        start = tab + 1;
    }
}

static bool is_sha256_hex(std::string_view text)
{
    // Capitals are refused: GLib writes checksums in lower case, and the later comparison is
    // exact.
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

std::optional<InstallManifest> parse_manifest(std::string_view text, std::string& error)
{
    InstallManifest manifest;
    size_t lineNumber = 0;
    bool sawHeader = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without its newline is taken as cut short, even if its fields look complete.
        if (end == std::string_view::npos) {
            error = "the last line is incomplete";
            return std::nullopt;
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        auto fail = [&](const char* why) {
            error = "line " + std::to_string(lineNumber) + ": " + why;
            return std::nullopt;
        };
        if (!sawHeader) {
            if (line != kManifestHeader)
                return fail("not an install manifest of this program");
            sawHeader = true;
            continue;
        }
        auto fields = split_fields(line);
        ManifestEntry entry;
        if (fields[0] == "file" && fields.size() == 3) {
            if (!is_sha256_hex(fields[1]))
                return fail("the checksum is malformed");
            entry = { EntryKind::File, std::string(fields[2]), std::string(fields[1]) };
        } else if (fields[0] == "link" && fields.size() == 3) {
            if (fields[1].empty())
                return fail("the link target is empty");
            entry = { EntryKind::Link, std::string(fields[2]), std::string(fields[1]) };
        } else if (fields[0] == "folder" && fields.size() == 2) {
            entry = { EntryKind::Folder, std::string(fields[1]), {} };
        } else {
            return fail("unknown entry");
        }
        // Applies to the path of all three kinds; a link's target only has to be non-empty.
        if (!is_contained_relative_path(entry.path))
            return fail("the path leaves the install prefix");
        manifest.entries.push_back(std::move(entry));
    }
    if (!sawHeader) {
        error = "the manifest is empty";
        return std::nullopt;
    }
    return manifest;
}

} // namespace mirel::uninstall
