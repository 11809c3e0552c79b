// The relay's path check. A path it lets through, appended to the service origin and read the
// way the HTTP library reads a request address, stays on the service's host and port and
// under /api/ (no dot segment or authority sneaks in).

#include "FuzzCheck.h"

#include "commands/RelayPath.h"
#include "core/BuildConfig.h"
#include "core/GOwned.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto path = mirel::fuzz::as_text(data, size);
    if (!mirel::is_relay_path_allowed(path))
        return 0;
    FUZZ_CHECK(path.starts_with("/api/"));

    constexpr auto flags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE);
    static GUri* const origin = g_uri_parse(mirel::config::kServiceOrigin, flags, nullptr);
    const std::string address = std::string(mirel::config::kServiceOrigin) + std::string(path);
    mirel::GUriPtr uri(g_uri_parse(address.c_str(), flags, nullptr));
    // An address the library refuses is never sent: the relay answers with an error.
    if (!uri)
        return 0;
    FUZZ_CHECK(g_uri_get_userinfo(uri.get()) == nullptr);
    FUZZ_CHECK(g_strcmp0(g_uri_get_scheme(uri.get()), g_uri_get_scheme(origin)) == 0);
    FUZZ_CHECK(g_strcmp0(g_uri_get_host(uri.get()), g_uri_get_host(origin)) == 0);
    FUZZ_CHECK(g_uri_get_port(uri.get()) == g_uri_get_port(origin));
    const std::string sentPath = g_uri_get_path(uri.get());
    FUZZ_CHECK(sentPath.starts_with("/api/"));
    return 0;
}
