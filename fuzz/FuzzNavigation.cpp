// The decisions on an arbitrary address: the mail view's navigation rule for each kind of
// navigation, and the local-page test of the access rules. Whatever a navigation is let through
// to the top level stays on the program's own pages or the service's host.

#include "FuzzCheck.h"

#include "core/AccessRules.h"
#include "core/BuildConfig.h"
#include "core/Url.h"
#include "views/NavigationPolicy.h"

#include <string>

using namespace mirel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto address = fuzz::as_text(data, size);
    auto parts = parse_url(address);
    // No address holds a NUL; the part before one must not be judged in its place.
    if (address.find('\0') != std::string_view::npos)
        FUZZ_CHECK(!parts);
    if (is_local_page_address(address))
        FUZZ_CHECK(parts && parts->scheme == config::kAssetScheme);

    const std::string serviceHost = config::kServiceHost;
    const std::string ownBlobs = std::string("blob:") + config::kServiceOrigin + "/";
    for (bool topLevel : { true, false }) {
        for (bool gesture : { true, false }) {
            const auto verdict = decide_mail_navigation(address, { topLevel, gesture });
            if (verdict != NavigationVerdict::Deny)
                FUZZ_CHECK(parts);
            if (verdict == NavigationVerdict::DenyAndOpenExternally)
                FUZZ_CHECK(gesture);
            if (verdict == NavigationVerdict::Allow && topLevel) {
                FUZZ_CHECK(parts->scheme == config::kAssetScheme || address == "about:blank"
                    || address.starts_with(ownBlobs) || parts->host == "localhost"
                    || parts->host == serviceHost || parts->host == "www." + serviceHost);
            }
        }
    }
    return 0;
}
