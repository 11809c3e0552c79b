/*
 * Serves the frontend files that are built into the executable. A request path is matched against
 * the bundle's keys and the stored Brotli stream is unpacked; HTML then also has its style nonces
 * filled in and gets a policy header naming those same nonces and the script hashes.
 * lookup_asset() stops after unpacking, for callers that need the plain bytes.
 */
#include "core/AssetBundle.h"

#include "core/ContentSecurityPolicy.h"
#include "core/StyleNonce.h"

#include <brotli/decode.h>
#include <cstdint>
#include <cstring>
#include <memory>

namespace mirel {

namespace {

    const BundleEntry* find_entry(std::string_view path)
    {
        for (auto& entry : bundle_data().entries) {
            if (entry.key == path)
                return &entry;
        }
        return nullptr;
    }

    std::optional<std::string> decompress(std::span<const unsigned char> stored)
    {
        std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
            BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
        if (!decoder)
            return std::nullopt;
        std::string out;
        size_t availableIn = stored.size();
        const uint8_t* nextIn = stored.data();
        char buffer[16384];
        for (;;) {
            size_t availableOut = sizeof buffer;
            auto* nextOut = reinterpret_cast<uint8_t*>(buffer);
            auto result = BrotliDecoderDecompressStream(
                decoder.get(), &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
            // availableOut is now the unused part of the buffer: if 384 of the 16384 bytes are
            // left, 16000 are appended.
            out.append(buffer, sizeof buffer - availableOut);
            if (result == BROTLI_DECODER_RESULT_SUCCESS)
                return out;
            // The whole input was handed over at the start, so a decoder that asks for more input
            // has met a truncated stream and falls through to the failure below.
            if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
                continue;
            return std::nullopt; // truncated or corrupt stream
        }
    }

    std::span<const std::string_view> inline_hashes_of(std::string_view key)
    {
        for (auto& page : bundle_data().pages) {
            if (page.key == key)
                return page.inline_script_hashes;
        }
        return {};
    }

    ServedAsset server_error() { return { 500, "text/plain", {}, std::nullopt }; }

} // namespace

std::optional<BundleFile> lookup_asset(std::string_view path)
{
    auto* entry = find_entry(path);
    if (!entry)
        return std::nullopt;
    auto bytes = decompress(entry->stored);
    if (!bytes)
        return std::nullopt;
    return BundleFile { std::string(entry->media_type), std::move(*bytes) };
}

std::optional<ServedAsset> serve_asset(std::string_view path)
{
    // Two failures are kept apart: nullopt for an unknown path, which App answers with 404, and a
    // 500 for an entry that exists but cannot be served.
    auto* entry = find_entry(path);
    if (!entry)
        return std::nullopt;
    auto bytes = decompress(entry->stored);
    // The stream was checked when the bundle was built, so this means a damaged executable.
    if (!bytes)
        return server_error();
    if (!entry->key.ends_with(".html"))
        return ServedAsset { 200, std::string(entry->media_type), std::move(*bytes), std::nullopt };

    PolicyAdditions additions;
    std::string body;
    body.reserve(bytes->size());
    size_t from = 0;
    for (;;) {
        // Copies the text between placeholders and puts a new nonce in place of each one. A
        // placeholder of 21 characters found at 100 copies bytes 0 to 99, adds the nonce and goes
        // on from 121. Inserted nonces are never searched again, as the search runs over the
        // source.
        size_t at = bytes->find(kStyleNoncePlaceholder, from);
        if (at == std::string::npos)
            break;
        // Without a secret nonce the page would be served with a guessable one; refuse instead.
        auto nonce = fresh_style_nonce();
        if (!nonce)
            return server_error();
        body.append(*bytes, from, at - from);
        body += *nonce;
        // The policy must list the very nonce written into the body, or the browser rejects that
        // style block.
        additions.style_nonces.push_back(std::move(*nonce));
        from = at + kStyleNoncePlaceholder.size();
    }
    body.append(*bytes, from);

    // The file hashes go to every HTML page; the inline hashes are those of this page alone.
    for (auto hash : bundle_data().script_file_hashes)
        additions.script_file_hashes.emplace_back(hash);
    for (auto hash : inline_hashes_of(entry->key))
        additions.inline_script_hashes.emplace_back(hash);

    return ServedAsset { 200, std::string(entry->media_type), std::move(body),
        build_content_security_policy(kConfiguredContentSecurityPolicy, additions) };
}

} // namespace mirel
