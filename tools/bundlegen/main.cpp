// Generates the embedded asset bundle of the local pages: a C++ source holding every entry as one
// Brotli stream, with its key and media type, and the script hash sources that the pages' content
// security policy needs. An entry is a file of frontend/ or, for the sign-in page's script, files
// joined in a fixed order. Hashes are taken from the very texts that get embedded, so an edited
// script can never be served with a stale hash.
//
// The list of entries below is the one place that names the bundle's files: the generator
// writes the files it read to a depfile, from which the build learns when to run it again.
//
// Usage: mirel_bundlegen <frontend folder> <output .cpp> <depfile> <mail domain>

#include "core/PageColours.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct InputFile {
    const char* key;
    const char* media_type;
    BrotliEncoderMode mode;
    // Files of the frontend folder joined in this order into the entry; empty means the one file
    // named by the key.
    std::span<const char* const> parts {};
};

// The sign-in page's script is kept in one file per concern but served as one, so that the page
// keeps one script and one file hash. The first part carries the 'use strict' of the whole.
constexpr const char* kAuthScriptParts[]
    = { "auth/keys.js", "auth/sha256.js", "auth/pow.js", "auth/flow.js" };

// The bundle holds exactly these files; a missing one fails the build.
constexpr InputFile kInputs[] = {
    { "/splash.html", "text/html", BROTLI_MODE_TEXT },
    { "/splash.js", "text/javascript", BROTLI_MODE_TEXT },
    { "/index.html", "text/html", BROTLI_MODE_TEXT },
    { "/styles.css", "text/css", BROTLI_MODE_TEXT },
    { "/auth.js", "text/javascript", BROTLI_MODE_TEXT, kAuthScriptParts },
    { "/assets/logo.png", "image/png", BROTLI_MODE_GENERIC },
    { "/assets/fonts/inter-latin.woff2", "application/font-woff", BROTLI_MODE_FONT },
    { "/assets/fonts/newsreader-display.woff2", "application/font-woff", BROTLI_MODE_FONT },
};

// Script files whose hashes every page's policy carries, in this order.
constexpr std::string_view kScriptFiles[] = { "/splash.js", "/auth.js" };

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "mirel_bundlegen: %s\n", message.c_str());
    std::exit(1);
}

std::optional<std::string> read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return std::move(out).str();
}

// Every file read, for the depfile.
std::vector<std::filesystem::path> s_read;

std::string read_entry(const std::filesystem::path& root, const InputFile& input)
{
    std::vector<std::filesystem::path> paths;
    if (input.parts.empty())
        paths.push_back(root / std::string_view(input.key).substr(1));
    for (const char* part : input.parts)
        paths.push_back(root / part);
    std::string joined;
    for (const auto& path : paths) {
        auto text = read_file(path);
        if (!text)
            fail("cannot read " + path.string());
        s_read.push_back(std::filesystem::absolute(path));
        joined += *text;
    }
    return joined;
}

bool is_html(std::string_view key) { return key.ends_with(".html"); }
bool is_text(std::string_view key) { return is_html(key) || key.ends_with(".css"); }

void replace_all(std::string& text, std::string_view token, std::string_view value)
{
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
}

// A depfile in the form make reads: the output, then every input, spaces escaped.
void write_depfile(const std::filesystem::path& depfile, const std::filesystem::path& output)
{
    auto escaped = [](const std::string& path) {
        std::string out;
        for (char c : path) {
            if (c == ' ' || c == '#' || c == '\\')
                out += '\\';
            else if (c == '$')
                out += '$';
            out += c;
        }
        return out;
    };
    std::ofstream file(depfile, std::ios::binary | std::ios::trunc);
    file << escaped(output.string()) << ':';
    for (const auto& path : s_read)
        file << " \\\n  " << escaped(path.string());
    file << '\n';
    if (!file.flush())
        fail("cannot write " + depfile.string());
}

std::string compress(const std::string& data, BrotliEncoderMode mode)
{
    size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (!size)
        size = data.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, data.size(),
            reinterpret_cast<const uint8_t*>(data.data()), &size, reinterpret_cast<uint8_t*>(out.data())))
        fail("Brotli compression failed");
    out.resize(size);

    // The run-time side trusts these streams, so prove each one round-trips here.
    std::string back(data.size(), '\0');
    size_t backSize = back.size();
    if (BrotliDecoderDecompress(out.size(), reinterpret_cast<const uint8_t*>(out.data()), &backSize,
            reinterpret_cast<uint8_t*>(back.data()))
            != BROTLI_DECODER_RESULT_SUCCESS
        || backSize != data.size() || back != data)
        fail("Brotli stream does not decompress to its input");
    return out;
}

std::string sha256_source(std::string_view text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digestSize = 0;
    if (!EVP_Digest(text.data(), text.size(), digest, &digestSize, EVP_sha256(), nullptr))
        fail("SHA-256 failed");
    std::string base64(4 * ((digestSize + 2) / 3) + 1, '\0');
    int written = EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(digestSize));
    base64.resize(static_cast<size_t>(written));
    return "'sha256-" + base64 + "'";
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view text, size_t at, std::string_view prefix)
{
    if (text.size() - at < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[at + i]) != prefix[i])
            return false;
    }
    return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The HTML parser turns CR LF and lone CR into LF before a script's text exists, and the
// browser hashes that text, so the hash must be taken over the same normalised text.
std::string normalise_newlines(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Returns whether the start tag's attributes, text[begin, end), include a src attribute.
bool has_src_attribute(std::string_view attributes)
{
    size_t i = 0;
    while (i < attributes.size()) {
        while (i < attributes.size() && (is_space(attributes[i]) || attributes[i] == '/'))
            ++i;
        size_t nameStart = i;
        while (
            i < attributes.size() && !is_space(attributes[i]) && attributes[i] != '=' && attributes[i] != '/')
            ++i;
        std::string name;
        for (size_t j = nameStart; j < i; ++j)
            name += lower(attributes[j]);
        if (name == "src")
            return true;
        while (i < attributes.size() && is_space(attributes[i]))
            ++i;
        if (i < attributes.size() && attributes[i] == '=') {
            ++i;
            while (i < attributes.size() && is_space(attributes[i]))
                ++i;
            if (i < attributes.size() && (attributes[i] == '"' || attributes[i] == '\'')) {
                char quote = attributes[i++];
                while (i < attributes.size() && attributes[i] != quote)
                    ++i;
                ++i;
            } else {
                while (i < attributes.size() && !is_space(attributes[i]))
                    ++i;
            }
        }
        if (i == nameStart)
            ++i;
    }
    return false;
}

// Hash sources of the page's non-empty inline script elements, in document order.
std::vector<std::string> inline_script_hashes(std::string_view html, std::string_view key)
{
    std::vector<std::string> hashes;
    size_t i = 0;
    while (i < html.size()) {
        if (html.compare(i, 4, "<!--") == 0) {
            size_t end = html.find("-->", i + 4);
            if (end == std::string_view::npos)
                break;
            i = end + 3;
            continue;
        }
        if (!starts_with_nocase(html, i, "<script") || i + 7 >= html.size()
            || !(is_space(html[i + 7]) || html[i + 7] == '>' || html[i + 7] == '/')) {
            ++i;
            continue;
        }
        // Find the end of the start tag, skipping quoted attribute values.
        size_t j = i + 7;
        char quote = 0;
        for (; j < html.size(); ++j) {
            if (quote) {
                if (html[j] == quote)
                    quote = 0;
            } else if (html[j] == '"' || html[j] == '\'') {
                quote = html[j];
            } else if (html[j] == '>') {
                break;
            }
        }
        if (j >= html.size())
            fail(std::string(key) + ": unterminated <script> start tag");
        bool external = has_src_attribute(html.substr(i + 7, j - (i + 7)));
        size_t textStart = j + 1;
        size_t textEnd = textStart;
        while (textEnd < html.size() && !starts_with_nocase(html, textEnd, "</script"))
            ++textEnd;
        if (textEnd >= html.size())
            fail(std::string(key) + ": <script> element without an end tag");
        std::string text = normalise_newlines(html.substr(textStart, textEnd - textStart));
        if (!external && !text.empty())
            hashes.push_back(sha256_source(text));
        i = textEnd + 8;
    }
    return hashes;
}

std::string identifier_for(size_t index) { return "kEntry" + std::to_string(index); }

void write_bytes(std::ostream& out, const std::string& bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto byte = static_cast<unsigned char>(bytes[i]);
        out << "0x" << kHex[byte >> 4] << kHex[byte & 15] << ',';
        if (i % 24 == 23)
            out << '\n';
    }
}

std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        fail("usage: mirel_bundlegen <frontend folder> <output .cpp> <depfile> <mail domain>");
    std::filesystem::path root = argv[1];
    std::filesystem::path output = argv[2];
    std::filesystem::path depfile = argv[3];
    // The pages show user names with the service's mail domain, a build setting.
    const std::string mailDomain = argv[4];

    std::ostringstream out;
    out << "// Generated by mirel_bundlegen from the frontend folder; edits are overwritten.\n"
           "#include \"core/AssetBundle.h\"\n\nnamespace mirel {\nnamespace {\n\n";

    std::vector<std::string> fileHashes(std::size(kScriptFiles));
    std::vector<std::pair<std::string, std::vector<std::string>>> pages;
    for (size_t index = 0; index < std::size(kInputs); ++index) {
        const auto& input = kInputs[index];
        auto data = read_entry(root, input);
        if (is_html(input.key))
            replace_all(data, "__MAIL_DOMAIN__", mailDomain);
        // The grounds that a new view paints before its page does, so that both match.
        if (is_text(input.key)) {
            replace_all(data, "__DARK_GROUND__", mirel::colours::kDarkGround);
            replace_all(data, "__LIGHT_GROUND__", mirel::colours::kLightGround);
        }
        for (size_t s = 0; s < std::size(kScriptFiles); ++s) {
            if (kScriptFiles[s] == input.key)
                fileHashes[s] = sha256_source(data);
        }
        if (is_html(input.key))
            pages.emplace_back(input.key, inline_script_hashes(data, input.key));
        out << "// " << input.key << ": " << data.size() << " bytes\n";
        out << "const unsigned char " << identifier_for(index) << "[] = {\n";
        write_bytes(out, compress(data, input.mode));
        out << "\n};\n\n";
    }

    out << "const BundleEntry kEntries[] = {\n";
    for (size_t index = 0; index < std::size(kInputs); ++index) {
        out << "    { " << quoted(kInputs[index].key) << ", " << quoted(kInputs[index].media_type) << ", "
            << identifier_for(index) << " },\n";
    }
    out << "};\n\nconst std::string_view kFileHashes[] = {\n";
    for (auto& hash : fileHashes)
        out << "    " << quoted(hash) << ",\n";
    out << "};\n\n";
    for (size_t p = 0; p < pages.size(); ++p) {
        // C++ has no zero-length arrays, so every list ends with an unused empty element that
        // the span in kPages leaves out.
        out << "const std::string_view kPageHashes" << p << "[] = {\n";
        for (auto& hash : pages[p].second)
            out << "    " << quoted(hash) << ",\n";
        out << "    {},\n};\n";
    }
    out << "\nconst BundlePageHashes kPages[] = {\n";
    for (size_t p = 0; p < pages.size(); ++p) {
        out << "    { " << quoted(pages[p].first) << ", { kPageHashes" << p << ", " << pages[p].second.size()
            << " } },\n";
    }
    out << "};\n\n} // namespace\n\n"
           "const BundleData& bundle_data()\n{\n"
           "    static const BundleData data { kEntries, kFileHashes, kPages };\n"
           "    return data;\n}\n\n} // namespace mirel\n";

    auto temporary = output;
    temporary += ".tmp";
    {
        std::filesystem::create_directories(output.parent_path());
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file.flush())
            fail("cannot write " + temporary.string());
    }
    std::error_code error;
    std::filesystem::rename(temporary, output, error);
    if (error)
        fail("cannot write " + output.string() + ": " + error.message());
    write_depfile(depfile, output);
    return 0;
}
