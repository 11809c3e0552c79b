#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace mirel::devservice {

// The pages and assets of devservice/pages, compiled in by EmbedAssets.cmake.
struct EmbeddedAsset {
    std::string_view path; // e.g. "/inbox.html", "/assets/logo.png"
    std::string_view contentType;
    const unsigned char* data;
    std::size_t size;
};

std::span<const EmbeddedAsset> embedded_assets();

} // namespace mirel::devservice
