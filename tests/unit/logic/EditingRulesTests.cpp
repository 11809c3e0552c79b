/*
 * Checks two sets of rules with tables of cases: which offered context menu entries stay for a
 * page and a field, and which dictionaries are picked from the user's locales, the page's language
 * and the installed list. Each row holds its input, the expected result and a reason, which is
 * printed when the row fails. The menu rules answer with positions, so a helper turns these back
 * into entries before the comparison. The dictionary rules are followed by a check of the tag
 * syntax that a page's language has to meet.
 */
#include "core/ContextMenuRules.h"
#include "core/SpellingLanguages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirel {
namespace {

    using E = MenuEntry;

    // The entries at the kept positions.
    std::vector<E> shown(const std::vector<E>& offered, MenuPage page, bool editable)
    {
        std::vector<E> entries;
        // The rules return indexes into the offered list. With at(), an index past the end throws
        // and fails the test instead of reading beyond the vector.
        for (std::size_t index : kept_menu_entries(offered, page, editable))
            entries.push_back(offered.at(index));
        return entries;
    }

    TEST(ContextMenuRules, each_kind_of_menu_keeps_only_what_a_mail_program_offers_there)
    {
        // As the engine offers them on a misspelt word in a field, on a link with an image, on a
        // selection and on the page's background.
        const std::vector<E> misspelt { E::SpellingGuess, E::SpellingGuess, E::Separator, E::IgnoreSpelling,
            E::LearnSpelling, E::Separator, E::Cut, E::Copy, E::Paste, E::PasteAsPlainText, E::Delete,
            E::Separator, E::SelectAll, E::Separator, E::InsertEmoji, E::Separator, E::InputMethods,
            E::Unicode, E::Separator, E::Other };
        // On a mail page positions 0, 3, 4, 6 and 7 stay. The separator at 4 still has kept
        // entries on both sides, while the one at 9 has only a dropped entry after it and goes.
        const std::vector<E> imageLink { E::OpenLink, E::Other, E::Other, E::CopyLinkAddress, E::Separator,
            E::Other, E::SaveImage, E::CopyImage, E::Other, E::Separator, E::Other };
        const std::vector<E> background { E::Other, E::Other, E::Other, E::Separator, E::Other };
        struct Case {
            // A reference, so the three lists above must outlive the cases. The lists written
            // inside a row do too: brace initialisation of an aggregate extends a temporary bound
            // to a reference member to the life of the array.
            const std::vector<E>& offered;
            MenuPage page;
            bool editable;
            std::vector<E> expected;
            const char* why;
        };
        // Separators are judged after the other entries are filtered. In the first row the last
        // kept entry is InsertEmoji, so both separators behind it disappear; in the last row seven
        // entries shrink to three, as the leading and trailing separators go and the middle pair
        // becomes one.
        const Case cases[] = {
            { misspelt, MenuPage::Mail, true,
                { E::SpellingGuess, E::SpellingGuess, E::Separator, E::IgnoreSpelling, E::Separator, E::Cut,
                    E::Copy, E::Paste, E::PasteAsPlainText, E::Separator, E::SelectAll, E::Separator,
                    E::InsertEmoji },
                "a misspelt word: suggestions, ignore, editing; never learn, delete or input methods" },
            { misspelt, MenuPage::Local, true,
                { E::Cut, E::Copy, E::Paste, E::PasteAsPlainText, E::Separator, E::SelectAll, E::Separator,
                    E::InsertEmoji },
                "a field of the sign-in page: editing only, no spelling" },
            { imageLink, MenuPage::Mail, false,
                { E::OpenLink, E::CopyLinkAddress, E::Separator, E::SaveImage, E::CopyImage },
                "an image in a link: no new windows, no download without the chooser" },
            { imageLink, MenuPage::Local, false, {}, "a link of the program's own page" },
            { background, MenuPage::Mail, false, {}, "the background: no back, reload or inspector" },
            { { E::Copy, E::Separator, E::Other }, MenuPage::Mail, false, { E::Copy },
                "a selection in the mail page" },
            { { E::Copy, E::Separator, E::Other }, MenuPage::Local, false, {},
                "a selection outside the fields of a local page" },
            { { E::Separator, E::Separator, E::Cut, E::Separator, E::Separator, E::Paste, E::Separator },
                MenuPage::Mail, true, { E::Cut, E::Separator, E::Paste },
                "separators only between kept entries, one at a time" },
        };
        for (const auto& c : cases)
            EXPECT_EQ(shown(c.offered, c.page, c.editable), c.expected) << c.why;
    }

    TEST(SpellingLanguages, the_locales_dictionaries_then_the_pages_own_else_english)
    {
        // The order matters to the cases: de_AT stands before de_DE, yet plain "de" must give
        // de_DE, so taking the first entry with the right language is not enough.
        const std::vector<std::string> installed { "en_US", "en_GB", "de_AT", "de_DE", "pt_BR" };
        struct Case {
            std::vector<std::string> locale;
            std::string page;
            std::vector<std::string> expected;
            const char* why;
        };
        // Locales are tried in their given order and the page's language comes last. "C" and
        // "POSIX" name no language and add nothing. With de_AT already chosen, a page in "de" adds
        // no second German dictionary, whereas "de-DE" after en_GB does add de_DE, its hyphen
        // matched to the underscore of the installed name.
        const Case cases[] = {
            { { "de_DE.UTF-8", "de_DE", "de", "C" }, "", { "de_DE" },
                "encoding dropped, one dictionary once" },
            { { "en_GB.UTF-8@euro", "en_GB", "en", "C" }, "de-DE", { "en_GB", "de_DE" },
                "the page's language after the user's" },
            { { "de_CH.UTF-8", "de_CH", "de" }, "", { "de_DE" },
                "a region without a dictionary: the language's own" },
            { { "pt_PT", "pt" }, "", { "pt_BR" }, "else any of the language" },
            { { "fr_FR", "fr", "en" }, "", { "en_US" }, "a language without a dictionary is left out" },
            { { "C" }, "de", { "de_DE" }, "only the page's" },
            { { "de_AT.UTF-8", "de_AT", "de" }, "de", { "de_AT" },
                "the page's language served by the user's region" },
            { { "POSIX", "C" }, "", { "en_US" }, "none: English" },
            { { "fr_FR" }, "nl", { "en_US" }, "no dictionary of the user's or the page's: English" },
            { { "en_US" }, "../../x", { "en_US" }, "a lang that is no tag is ignored" },
            { { "en_US" }, "<script>", { "en_US" }, "markup is ignored" },
        };
        for (const auto& c : cases)
            EXPECT_EQ(spelling_languages(c.locale, c.page, installed), c.expected) << c.why;
        // The English fallback also has to be installed: with an empty list the result is empty,
        // not en_US.
        EXPECT_EQ(spelling_languages({ "de_DE" }, "de", {}), std::vector<std::string> {})
            << "no dictionary at all";
    }

    TEST(SpellingLanguages, a_language_tag_is_two_or_three_letters_and_plain_subtags)
    {
        // Both the hyphen of web pages and the underscore of locales separate subtags, and letter
        // case is free.
        for (const char* tag : { "de", "deu", "en-GB", "pt_BR", "zh-Hant-TW", "sr-Latn" })
            EXPECT_TRUE(is_language_tag(tag)) << tag;
        // The language part fails when it is empty, has one or four letters, or starts with a
        // digit or a hyphen. The last tag has only permitted characters and is refused for the
        // length of its subtag.
        for (const char* tag : { "", "d", "dddd", "de DE", "de/DE", "1de", "de.UTF-8", "-de",
                 "en-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" })
            EXPECT_FALSE(is_language_tag(tag)) << tag;
    }

} // namespace
} // namespace mirel
