#include "core/StrictJson.h"

#include <gtest/gtest.h>

#include <string>

using namespace mirel;

// The reader takes only well-formed UTF-8 without NUL bytes (the rules GLib's validator applied
// before, on every system).
TEST(StrictJson, accepts_only_well_formed_utf8_text)
{
    struct Case {
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        { "\"a\xC3\xA9\"", true }, // U+00E9
        { "\"\xEF\xBF\xBF\"", true }, // U+FFFF, a noncharacter, is still text
        { "\"\xF4\x8F\xBF\xBF\"", true }, // U+10FFFF, the last code point
        { "\"\xF4\x90\x80\x80\"", false }, // above U+10FFFF
        { "\"\xED\xA0\x80\"", false }, // a surrogate
        { "\"\xC0\x80\"", false }, // overlong NUL
        { "\"\xE0\x80\x80\"", false }, // overlong, three bytes
        { "\"\xF0\x80\x80\x80\"", false }, // overlong, four bytes
        { "\"\xC3\"", false }, // truncated
        { "\"\x80\"", false }, // a lone continuation byte
        { std::string("{}\0", 3), false }, // NUL after the value
        { "\xEF\xBB\xBF{}", false }, // byte order mark
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_json_strict(c.text).has_value(), c.accepted) << testing::PrintToString(c.text);
}
