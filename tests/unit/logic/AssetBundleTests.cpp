/*
 * Checks the web assets built into the program against their sources in frontend/, both as stored
 * (lookup_asset) and as answered to a page load (serve_asset). The helpers rebuild the expected
 * bytes from the source tree: they join the sign-in scripts, fill in the ground colours and
 * compute the hashes that the policies must carry. The tests then cover the set of files and their
 * types, the bytes, the nonces and policies of the two pages, and the paths that must find
 * nothing.
 */
#include "core/AssetBundle.h"
#include "core/BuildConfig.h"
#include "core/ContentSecurityPolicy.h"
#include "core/PageColours.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

using namespace mirel;

namespace {

std::filesystem::path frontend_dir()
{
    // The environment variable wins. Otherwise the root is four parents up from this source file,
    // through logic, unit and tests, which needs __FILE__ to be a path that still resolves at run
    // time.
    if (const char* source = std::getenv("MIREL_SOURCE_DIR"))
        return std::filesystem::path(source) / "frontend";
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path()
        / "frontend";
}

std::string read_path(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The sign-in page's script is served as the files of frontend/auth/ joined into one, in the
// generator's order. The test takes that order from where each file sits in the served script, so
// the join must hold every file, each once, and nothing else.
std::string joined_sign_in_script()
{
    auto served = lookup_asset("/auth.js");
    EXPECT_TRUE(served);
    if (!served)
        return {};
    // Each part is paired with its offset in the served script, so sorting the pairs restores the
    // served order. A file that is missing gets npos, fails the expectation and sorts last. The
    // caller's comparison of the joined text then exposes gaps, repeats or extra text between
    // parts.
    std::vector<std::pair<size_t, std::string>> parts;
    for (const auto& entry : std::filesystem::directory_iterator(frontend_dir() / "auth")) {
        if (entry.path().extension() != ".js")
            continue;
        auto text = read_path(entry.path());
        auto at = served->bytes.find(text);
        EXPECT_NE(at, std::string::npos) << entry.path() << " is not in the served script";
        parts.emplace_back(at, std::move(text));
    }
    std::sort(parts.begin(), parts.end());
    std::string joined;
    for (auto& part : parts)
        joined += part.second;
    return joined;
}

// The search resumes after the inserted value, so a value that contained the token would not be
// replaced again without end.
void replace_all(std::string& text, std::string_view token, std::string_view value)
{
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
}

// The source as served: the pages' grounds are filled in from the values the views paint.
std::string read_frontend(std::string_view key)
{
    if (key == "/auth.js")
        return joined_sign_in_script();
    // The leading slash has to go: joining a path with an absolute one discards the left side, and
    // "/styles.css" would be read from the file system's root.
    auto text = read_path(frontend_dir() / key.substr(1));
    if (key.ends_with(".css") || key.ends_with(".html")) {
        replace_all(text, "__DARK_GROUND__", colours::kDarkGround);
        replace_all(text, "__LIGHT_GROUND__", colours::kLightGround);
    }
    return text;
}

// Gives the hash in the form a policy lists it: the base64 of the raw 32-byte digest, not of its
// hex text, with the single quotes included.
std::string sha256_source(std::string_view text)
{
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(
        checksum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
    guint8 digest[32];
    // An in-out argument: it passes the buffer's capacity in and brings back the number of bytes
    // written, which the base64 call then uses.
    gsize size = sizeof digest;
    g_checksum_get_digest(checksum, digest, &size);
    g_checksum_free(checksum);
    char* base64 = g_base64_encode(digest, size);
    std::string source = std::string("'sha256-") + base64 + "'";
    g_free(base64);
    return source;
}

// Collects the nonces in page order. Only decimal digits match, so a placeholder left in the page
// would not count as a nonce.
std::vector<std::string> nonces_in_markup(const std::string& body)
{
    std::vector<std::string> nonces;
    std::regex nonceAttribute("nonce=\"([0-9]+)\"");
    for (std::sregex_iterator it(body.begin(), body.end(), nonceAttribute), end; it != end; ++it)
        nonces.push_back((*it)[1]);
    return nonces;
}

// Returns the sources between "script-src " and the next semicolon or the end of the policy. If
// the directive is missing, the expectation fails and the result is empty.
std::string script_src_of(const std::string& policy)
{
    std::smatch match;
    EXPECT_TRUE(std::regex_search(policy, match, std::regex("script-src ([^;]*)")));
    return match[1];
}

// The same eight keys as in the media type table below; a file added to the bundle belongs in both
// lists.
const std::string_view kKeys[] = { "/splash.html", "/splash.js", "/index.html", "/styles.css", "/auth.js",
    "/assets/logo.png", "/assets/fonts/inter-latin.woff2", "/assets/fonts/newsreader-display.woff2" };

} // namespace

TEST(AssetBundle, holds_exactly_the_eight_files_with_their_media_types)
{
    struct Case {
        std::string_view key;
        const char* media_type;
    } cases[] = {
        { "/splash.html", "text/html" },
        { "/splash.js", "text/javascript" },
        { "/index.html", "text/html" },
        { "/styles.css", "text/css" },
        { "/auth.js", "text/javascript" },
        { "/assets/logo.png", "image/png" },
        { "/assets/fonts/inter-latin.woff2", "application/font-woff" },
        { "/assets/fonts/newsreader-display.woff2", "application/font-woff" },
    };
    // Equal counts together with a successful lookup of each distinct key prove that the bundle
    // holds no other file.
    ASSERT_EQ(bundle_data().entries.size(), std::size(cases));
    for (auto& c : cases) {
        auto served = serve_asset(c.key);
        ASSERT_TRUE(served) << c.key;
        EXPECT_EQ(served->status, 200) << c.key;
        EXPECT_EQ(served->content_type, c.media_type) << c.key;
        EXPECT_EQ(served->content_security_policy.has_value(), c.key.ends_with(".html")) << c.key;
    }
}

TEST(AssetBundle, non_page_files_are_served_byte_for_byte)
{
    for (auto key : kKeys) {
        if (key.ends_with(".html"))
            continue;
        auto served = serve_asset(key);
        ASSERT_TRUE(served) << key;
        // The comparison is made inside EXPECT_TRUE, so a mismatch reports the key without
        // printing whole fonts or images.
        EXPECT_TRUE(served->body == read_frontend(key)) << key << " differs from its source in frontend/";
    }
}

TEST(AssetBundle, sign_in_script_opens_with_the_one_strict_directive_of_all_its_parts)
{
    auto script = lookup_asset("/auth.js");
    ASSERT_TRUE(script);
    EXPECT_TRUE(script->bytes.starts_with("'use strict';\n")) << script->bytes.substr(0, 40);
    // Searching from offset 1 skips the directive at the very start, so any hit is a second one.
    EXPECT_EQ(script->bytes.find("'use strict'", 1), std::string::npos)
        << "a directive after the head of the joined script is an inert string";
}

TEST(AssetBundle, logo_is_a_500_square_8_bit_rgba_png)
{
    auto logo = serve_asset("/assets/logo.png");
    ASSERT_TRUE(logo);
    const auto& png = logo->body;
    // The highest byte read below is at offset 25, so more than 26 bytes keeps all the reads in
    // range. An 8-byte signature and the 4-byte chunk length put "IHDR" at 12, the width at 16 and
    // the height at 20.
    ASSERT_GT(png.size(), 26u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // PNG numbers are big-endian. The cast to uint8_t comes first because a plain char may be
    // negative and would spread its sign bits: 500 is stored as 00 00 01 F4, which is 256 + 244.
    auto u32 = [&](size_t at) {
        return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16)
            | (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
    };
    EXPECT_EQ(u32(16), 500u);
    EXPECT_EQ(u32(20), 500u);
    EXPECT_EQ(png[24], 8) << "bit depth";
    EXPECT_EQ(png[25], 6) << "colour type RGBA";
}

TEST(AssetBundle, only_the_splash_page_carries_the_nonce_placeholder)
{
    // This reads the stored bytes through lookup_asset, since serve_asset has already replaced the
    // placeholder.
    for (auto key : kKeys) {
        auto file = lookup_asset(key);
        ASSERT_TRUE(file) << key;
        EXPECT_EQ(file->bytes.find(kStyleNoncePlaceholder) != std::string::npos, key == "/splash.html")
            << key;
    }
}

TEST(AssetBundle, every_splash_load_gets_a_fresh_nonce_in_markup_and_policy)
{
    auto first = serve_asset("/splash.html");
    auto second = serve_asset("/splash.html");
    ASSERT_TRUE(first && second);
    std::vector<std::string> seen;
    for (auto* served : { &*first, &*second }) {
        EXPECT_EQ(served->body.find(kStyleNoncePlaceholder), std::string::npos);
        auto nonces = nonces_in_markup(served->body);
        ASSERT_EQ(nonces.size(), 1u);
        EXPECT_TRUE(nonces[0] == "0" || nonces[0][0] != '0') << "no leading zeros: " << nonces[0];
        // The expected policy is built from the nonce found in the markup, so the test fails if
        // page and policy carry different ones. The hash order matters too: splash.js comes before
        // auth.js.
        PolicyAdditions expected;
        expected.style_nonces = nonces;
        expected.script_file_hashes
            = { sha256_source(read_frontend("/splash.js")), sha256_source(read_frontend("/auth.js")) };
        EXPECT_EQ(served->content_security_policy,
            build_content_security_policy(kConfiguredContentSecurityPolicy, expected));
        seen.push_back(nonces[0]);
    }
    EXPECT_NE(seen[0], seen[1]);
}

TEST(AssetBundle, sign_in_page_policy_has_the_file_hashes_and_exactly_one_page_hash)
{
    auto served = serve_asset("/index.html");
    ASSERT_TRUE(served && served->content_security_policy);
    // The page is served as written, with the service's mail domain filled in.
    auto expected = read_frontend("/index.html");
    // 15 is the length of the token "__MAIL_DOMAIN__". Each search starts again from the
    // beginning, so the loop ends only because the host name does not contain the token.
    for (auto at = expected.find("__MAIL_DOMAIN__"); at != std::string::npos;
         at = expected.find("__MAIL_DOMAIN__"))
        expected.replace(at, 15, mirel::config::kServiceHost);
    EXPECT_EQ(served->body, expected);
    EXPECT_NE(
        served->body.find(std::string("@") + mirel::config::kServiceHost + "</span>"), std::string::npos);

    auto splashHash = sha256_source(read_frontend("/splash.js"));
    auto authHash = sha256_source(read_frontend("/auth.js"));
    auto scriptSrc = script_src_of(*served->content_security_policy);
    // The two file hashes must follow 'self' in this order. What remains after the prefix is the
    // page hash, and a space in it would mean a further source.
    std::string prefix = "'self' " + splashHash + " " + authHash + " ";
    ASSERT_EQ(scriptSrc.substr(0, prefix.size()), prefix) << scriptSrc;
    auto pageHash = scriptSrc.substr(prefix.size());
    EXPECT_EQ(pageHash.find(' '), std::string::npos) << "more than one page hash: " << pageHash;

    // The page hash is that of one of the page's inline scripts, exactly as written.
    auto html = read_frontend("/index.html");
    // Group 2 is the script's body. [\s\S] also matches line breaks, which a dot would not, and
    // the lazy repeat stops at the first closing tag, so two scripts are not taken as one.
    std::regex inlineScript("<script(\\s[^>]*)?>([\\s\\S]*?)</script>", std::regex::icase);
    bool matched = false;
    for (std::sregex_iterator it(html.begin(), html.end(), inlineScript), end; it != end; ++it)
        matched |= sha256_source((*it)[2].str()) == pageHash;
    EXPECT_TRUE(matched) << pageHash;

    // The semicolon right after 'unsafe-inline' shows that no nonce was added. Browsers ignore
    // 'unsafe-inline' once a style nonce is present, and the page's inline styles would stop
    // applying.
    EXPECT_NE(served->content_security_policy->find("style-src 'self' 'unsafe-inline';"), std::string::npos);
}

TEST(AssetBundle, paths_outside_the_bundle_are_not_found)
{
    // Keys match exactly: there is no case folding, trimming, percent decoding or resolving of dot
    // segments, and a query or fragment is not cut off.
    const char* paths[] = { "", "/", "splash.html", "/SPLASH.HTML", "/Splash.html", "/splash.html/",
        "//splash.html", "/./splash.html", "/assets/../splash.html", "/assets/logo.png/..", "/splash.htm",
        "/splash.html ", "/splash.html?x=1", "/splash.html%00", "/assets/logo.PNG", "/assets", "/assets/",
        "/assets/fonts", "/index.html#top", "/../index.html", "\\splash.html" };
    for (auto* path : paths)
        EXPECT_FALSE(serve_asset(path)) << '"' << path << '"';
    // "/splash.html" has 12 characters, so a length of 13 includes the zero byte. Passed as a
    // plain C string it would end before that byte and find the page.
    EXPECT_FALSE(serve_asset(std::string_view("/splash.html\0", 13)));
}

TEST(AssetBundle, pages_paint_the_grounds_that_their_views_paint_first)
{
    auto styles = serve_asset("/styles.css");
    ASSERT_TRUE(styles);
    EXPECT_NE(styles->body.find(std::string("--ground: ") + colours::kDarkGround + ";"), std::string::npos);
    EXPECT_NE(styles->body.find(std::string("--ground: ") + colours::kLightGround + ";"), std::string::npos);
    for (auto key : kKeys) {
        auto file = lookup_asset(key);
        ASSERT_TRUE(file) << key;
        // "_GROUND__" is the shared tail of the dark and light tokens, so one search finds either
        // of them left unfilled.
        EXPECT_EQ(file->bytes.find("_GROUND__"), std::string::npos) << key << " keeps a token";
    }
}
