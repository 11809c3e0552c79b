// The strict JSON reader on arbitrary bytes. What it accepts the library accepts too, and its
// value survives being written and read again.

#include "FuzzCheck.h"

#include "core/StrictJson.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto text = mirel::fuzz::as_text(data, size);
    auto value = mirel::parse_json_strict(text);
    if (!value)
        return 0;
    FUZZ_CHECK(nlohmann::json::accept(text));
    auto again = mirel::parse_json_strict(value->dump());
    FUZZ_CHECK(again && *again == *value);
    return 0;
}
