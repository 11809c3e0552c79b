#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirel {

// Whether `tag` is a plain language tag as a page's lang attribute gives it ("de", "en-GB",
// "pt_BR"): letters, digits, '-' and '_' only, starting with two or three letters, at most 35
// characters. Anything else a page reports is ignored.
bool is_language_tag(std::string_view tag);

// The spelling dictionaries to ask the engine for, most wanted first and without repeats: each
// of the user's locale names (as g_get_language_names() gives them: "de_DE.UTF-8", "de_DE",
// "de", "C") without encoding or modifier, then the page's own language with '-' as '_'. "C"
// and "POSIX" name no language. The engine keeps those it has a dictionary for.
std::vector<std::string> spelling_candidates(
    const std::vector<std::string>& localeNames, std::string_view pageLanguage);

// Asked for when the engine has a dictionary for none of the candidates.
inline constexpr const char* kFallbackSpellingLanguage = "en_US";

} // namespace mirel
