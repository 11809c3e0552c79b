#pragma once

#include <optional>
#include <string>

namespace mirel {

// A fresh nonce for a page's inline styles: 8 bytes of the system's cryptographic random source
// read as one unsigned 64-bit integer in machine byte order, in decimal. std::nullopt when the
// source fails: a page must then not be served with a guessable nonce.
std::optional<std::string> fresh_style_nonce();

} // namespace mirel
