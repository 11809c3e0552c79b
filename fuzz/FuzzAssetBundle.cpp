// The local asset origin's lookup on an arbitrary request path: only the bundle's own entries,
// compared exactly, are served, and pages never go out with the nonce placeholder left in.

#include "FuzzCheck.h"

#include "core/AssetBundle.h"

#include <algorithm>

using namespace mirel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto path = fuzz::as_text(data, size);
    const auto& entries = bundle_data().entries;
    const bool listed = std::any_of(
        entries.begin(), entries.end(), [&](const BundleEntry& entry) { return entry.key == path; });

    auto file = lookup_asset(path);
    FUZZ_CHECK(file.has_value() == listed);
    auto served = serve_asset(path);
    FUZZ_CHECK(served.has_value() == listed);
    if (served) {
        FUZZ_CHECK(served->status == 200);
        FUZZ_CHECK(served->body.find(kStyleNoncePlaceholder) == std::string::npos);
        FUZZ_CHECK(served->content_security_policy.has_value() == path.ends_with(".html"));
    }
    return 0;
}
