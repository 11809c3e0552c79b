/*
 * Turns locale names and a page's language into a list of installed dictionaries. Each name is
 * reduced to a language tag, skipped if the list already covers it, and otherwise resolved by
 * dictionary_for(), whose empty result add() drops. The list holds the dictionaries found, not the
 * names asked for, so both checks against repeats work on what was resolved.
 */
#include "core/SpellingLanguages.h"

#include <algorithm>

namespace mirel {

namespace {

    bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // A bare language ("en") that the list already has a dictionary of ("en_GB") adds nothing:
    // locales name the language alone after its regional name.
    bool covered(const std::vector<std::string>& list, const std::string& name)
    {
        // The added "_" keeps a two-letter language from matching a three-letter one that begins
        // with the same letters.
        return name.find_first_of("-_") == std::string::npos
            && std::any_of(list.begin(), list.end(),
                [&](const std::string& entry) { return entry.starts_with(name + "_"); });
    }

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
    // The letters must end at a separator or at the end of the tag: "de-CH-1996" passes, "de1" and
    // "english" do not.
    if (letters < 2 || letters > 3 || (letters < tag.size() && tag[letters] != '-' && tag[letters] != '_'))
        return false;
    return std::all_of(
        tag.begin(), tag.end(), [](char c) { return is_letter(c) || is_digit(c) || c == '-' || c == '_'; });
}

namespace {

    // The dictionary for `name` ("de_CH", "de"), if any is installed.
    std::string dictionary_for(std::string name, const std::vector<std::string>& installed)
    {
        // Installed names use '_', so a page's "de-CH" has to become "de_CH" before the
        // comparison.
        std::replace(name.begin(), name.end(), '-', '_');
        if (std::find(installed.begin(), installed.end(), name) != installed.end())
            return name;
        const std::string language = name.substr(0, name.find('_'));
        std::string region = language;
        std::transform(region.begin(), region.end(), region.begin(),
            [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
        // The prefix test below limits the fallback to its own language: "en_AU" tries "en_EN" and
        // then "en_US", but "fr_CA" tries only "fr_FR" here.
        for (const std::string& preferred :
            { language + "_" + region, std::string(kFallbackSpellingLanguage) }) {
            if (preferred.starts_with(language + "_")
                && std::find(installed.begin(), installed.end(), preferred) != installed.end())
                return preferred;
        }
        // Sorting a copy makes the choice independent of the order in which the dictionaries were
        // listed.
        std::vector<std::string> sorted = installed;
        std::sort(sorted.begin(), sorted.end());
        for (const std::string& dictionary : sorted) {
            if (dictionary == language || dictionary.starts_with(language + "_"))
                return dictionary;
        }
        return {};
    }

} // namespace

std::vector<std::string> spelling_languages(const std::vector<std::string>& localeNames,
    std::string_view pageLanguage, const std::vector<std::string>& installed)
{
    std::vector<std::string> list;
    for (const std::string& name : localeNames) {
        // Cuts the encoding and modifier: "de_DE.UTF-8" becomes "de_DE".
        std::string language = name.substr(0, name.find_first_of(".@"));
        if (language == "C" || language == "POSIX" || !is_language_tag(language))
            continue;
        // With "de_CH" and "de_DE" installed, the locales "de_CH", "de" give only "de_CH"; without
        // covered(), "de" would add "de_DE" as well.
        if (!covered(list, language))
            add(list, dictionary_for(std::move(language), installed));
    }
    if (is_language_tag(pageLanguage) && !covered(list, std::string(pageLanguage)))
        add(list, dictionary_for(std::string(pageLanguage), installed));
    // The list stays empty when no dictionary of the fallback's language is installed either.
    if (list.empty())
        add(list, dictionary_for(kFallbackSpellingLanguage, installed));
    return list;
}

} // namespace mirel
