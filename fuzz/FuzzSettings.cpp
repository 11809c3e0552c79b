// settings.json as read at start-up. Accepted settings are written back exactly as read.

#include "FuzzCheck.h"

#include "state/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto settings = mirel::settings_from_text(mirel::fuzz::as_text(data, size));
    if (!settings)
        return 0;
    const std::string written = mirel::settings_to_text(*settings);
    FUZZ_CHECK(mirel::settings_from_text(written) == settings);
    (void)mirel::settings_to_json(*settings).dump();
    return 0;
}
