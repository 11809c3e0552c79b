#pragma once

#include <string>
#include <string_view>

namespace mirel {

// The title a notification is shown with: the page's title exactly as received, or the product
// name when it is empty or made only of Unicode white space (U+00A0 and U+3000 included).
std::string notification_title(std::string_view title);

// Whether the text is empty or holds nothing but Unicode white space. Bytes that are not UTF-8
// count as text.
bool is_blank(std::string_view text);

} // namespace mirel
