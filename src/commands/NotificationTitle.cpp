/*
 * Picks the title a notification is shown with by decoding the page's text one code point at a
 * time and stopping at the first that is not white space.
 */
#include "commands/NotificationTitle.h"

#include "core/BuildConfig.h"

#include <glib.h>

#include <algorithm>
#include <array>

namespace mirel {

namespace {

    // The characters with Unicode's White_Space property.
    constexpr std::array<gunichar, 25> kWhiteSpace { 0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085,
        0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009,
        0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000 };

    bool is_white_space(gunichar c)
    {
        return std::find(kWhiteSpace.begin(), kWhiteSpace.end(), c) != kWhiteSpace.end();
    }

} // namespace

bool is_blank(std::string_view text)
{
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (at < end) {
        // The length is passed because a string_view need not end in a null. -1 marks invalid
        // bytes and -2 a cut-off sequence.
        gunichar c = g_utf8_get_char_validated(at, end - at);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !is_white_space(c))
            return false;
        // Safe to step only after validation: U+00A0, bytes C2 A0, moves at by two.
        at = g_utf8_next_char(at);
    }
    return true;
}

std::string notification_title(std::string_view title)
{
    return is_blank(title) ? std::string(config::kProductName) : std::string(title);
}

} // namespace mirel
