#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mirel {

// One response of the local asset origin.
struct ServedAsset {
    int status;
    std::string content_type;
    std::string body;
    std::optional<std::string> content_security_policy;
};

// Answers a request on the local asset origin. `path` is the request path without its query,
// e.g. "/splash.html", compared exactly (case-sensitive, no normalisation). HTML pages get a
// fresh nonce for every style nonce placeholder and their own Content-Security-Policy.
// std::nullopt for a path outside the bundle.
std::optional<ServedAsset> serve_asset(std::string_view path);

// The decompressed bytes and media type of one entry, as stored (no nonce step).
struct BundleFile {
    std::string media_type;
    std::string bytes;
};
std::optional<BundleFile> lookup_asset(std::string_view path);

// The placeholder in the pages' markup that each response replaces by a fresh nonce.
inline constexpr std::string_view kStyleNoncePlaceholder = "__SHELL_STYLE_NONCE__";

// The bundle as generated at build time from the frontend folder.
struct BundleEntry {
    std::string_view key;
    std::string_view media_type;
    std::span<const unsigned char> stored; // one Brotli stream
};
struct BundlePageHashes {
    std::string_view key;
    std::span<const std::string_view> inline_script_hashes;
};
struct BundleData {
    std::span<const BundleEntry> entries;
    std::span<const std::string_view> script_file_hashes;
    std::span<const BundlePageHashes> pages;
};
const BundleData& bundle_data();

} // namespace mirel
