#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirel {

// Whether `tag` is a plain language tag as a page's lang attribute gives it ("de", "en-GB",
// "pt_BR"): letters, digits, '-' and '_' only, starting with two or three letters, at most 35
// characters. Anything else a page reports is ignored.
bool is_language_tag(std::string_view tag);

// Asked for when no language of the user or the page has a dictionary.
inline constexpr const char* kFallbackSpellingLanguage = "en_US";

// The installed dictionaries (`installed`, named as "de_DE", "en_GB") to check spelling with,
// most wanted first and without repeats: those of each of the user's locale names (as
// g_get_language_names() gives them: "de_DE.UTF-8", "de_DE", "de", "C"; "C" and "POSIX" name
// none), then the page's own language ("de-DE", "de"), else the fallback's. A name picks its
// own dictionary; a language without one (or with no region) picks one of its language: the
// language's own region first ("de" picks "de_DE"), then the fallback ("en" picks "en_US"), then
// the first in order.
std::vector<std::string> spelling_languages(const std::vector<std::string>& localeNames,
    std::string_view pageLanguage, const std::vector<std::string>& installed);

} // namespace mirel
