#include "core/SpellingLanguages.h"

#include <algorithm>

namespace mirel {

namespace {

    bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    bool is_digit(char c) { return c >= '0' && c <= '9'; }

    void add(std::vector<std::string>& list, std::string name)
    {
        if (!name.empty() && std::find(list.begin(), list.end(), name) == list.end())
            list.push_back(std::move(name));
    }

} // namespace

bool is_language_tag(std::string_view tag)
{
    if (tag.size() < 2 || tag.size() > 35)
        return false;
    std::size_t letters = 0;
    while (letters < tag.size() && is_letter(tag[letters]))
        ++letters;
    if (letters < 2 || letters > 3 || (letters < tag.size() && tag[letters] != '-' && tag[letters] != '_'))
        return false;
    return std::all_of(
        tag.begin(), tag.end(), [](char c) { return is_letter(c) || is_digit(c) || c == '-' || c == '_'; });
}

std::vector<std::string> spelling_candidates(
    const std::vector<std::string>& localeNames, std::string_view pageLanguage)
{
    std::vector<std::string> list;
    for (const std::string& name : localeNames) {
        std::string language = name.substr(0, name.find_first_of(".@"));
        if (language == "C" || language == "POSIX" || !is_language_tag(language))
            continue;
        add(list, std::move(language));
    }
    if (is_language_tag(pageLanguage)) {
        std::string language(pageLanguage);
        std::replace(language.begin(), language.end(), '-', '_');
        add(list, std::move(language));
    }
    return list;
}

} // namespace mirel
