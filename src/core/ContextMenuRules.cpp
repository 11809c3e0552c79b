/*
 * Filters the engine's context menu down to the entries that suit the page and the clicked spot.
 * keeps() judges one entry on its own, and kept_menu_entries() walks the list, gathers positions
 * and puts separators back between the groups that survive.
 */
#include "core/ContextMenuRules.h"

namespace mirel {

namespace {

    bool keeps(MenuEntry entry, MenuPage page, bool inEditable)
    {
        // An entry that should appear must be listed in a returning case; Other and unlisted
        // values are left out.
        switch (entry) {
        case MenuEntry::SpellingGuess:
        case MenuEntry::NoGuessesFound:
        case MenuEntry::IgnoreSpelling:
            // The local pages are never checked; should the engine still offer these, they go.
            return page == MenuPage::Mail && inEditable;
        case MenuEntry::Cut:
        case MenuEntry::Paste:
        case MenuEntry::PasteAsPlainText:
        case MenuEntry::SelectAll:
        case MenuEntry::InsertEmoji:
            return inEditable;
        case MenuEntry::Copy:
            return inEditable || page == MenuPage::Mail;
        case MenuEntry::OpenLink:
        case MenuEntry::CopyLinkAddress:
        case MenuEntry::CopyImage:
        case MenuEntry::SaveImage:
            return page == MenuPage::Mail;
        case MenuEntry::Separator:
        case MenuEntry::LearnSpelling:
        case MenuEntry::IgnoreGrammar:
        case MenuEntry::Delete:
        case MenuEntry::InputMethods:
        case MenuEntry::Unicode:
        case MenuEntry::Other:
            return false;
        }
        return false;
    }

} // namespace

std::vector<std::size_t> kept_menu_entries(
    const std::vector<MenuEntry>& entries, MenuPage page, bool inEditable)
{
    std::vector<std::size_t> kept;
    bool separatorDue = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i] == MenuEntry::Separator) {
            // A separator is only noted here and added once a later entry is kept. For Separator,
            // Cut, Separator, Delete, Separator, Paste in an editable field the result is 1, 4, 5.
            separatorDue = !kept.empty();
            continue;
        }
        if (!keeps(entries[i], page, inEditable))
            continue;
        if (separatorDue) {
            // The separator last seen before this entry.
            std::size_t separator = i;
            // Cannot run past the start, since separatorDue is set only after a separator was
            // seen.
            while (entries[separator] != MenuEntry::Separator)
                --separator;
            kept.push_back(separator);
            separatorDue = false;
        }
        kept.push_back(i);
    }
    return kept;
}

} // namespace mirel
