#pragma once

#include <cstddef>
#include <vector>

namespace mirel {

// The entries that the engine offers in a page's context menu, as far as the program tells
// them apart.
enum class MenuEntry {
    Separator,
    SpellingGuess,
    NoGuessesFound,
    IgnoreSpelling,
    // Adds the word to the user's personal dictionary, a file shared with every other program.
    LearnSpelling,
    IgnoreGrammar,
    Cut,
    Copy,
    Paste,
    PasteAsPlainText,
    Delete,
    SelectAll,
    InsertEmoji,
    InputMethods,
    Unicode,
    OpenLink,
    CopyLinkAddress,
    CopyImage,
    SaveImage,
    // Back, Forward, Stop, Reload, "Open … in New Window", "Download Linked File", the inspector,
    // media controls, font entries and whatever the engine adds later.
    Other,
};

enum class MenuPage {
    // The service's mail page: editing, copying, links and images.
    Mail,
    // The program's own pages: the editing entries in their fields, nothing else.
    Local,
};

// The positions in `entries` that the shown menu keeps, in order. Separators are kept only
// between two kept groups, so a menu never starts or ends with one or shows two in a row; an
// empty result means that no menu opens. Open Link and Save Image are kept here, but the
// engine's own versions must be replaced by the caller's (through the navigation rule and the
// save chooser).
std::vector<std::size_t> kept_menu_entries(const std::vector<MenuEntry>& entries, MenuPage, bool inEditable);

} // namespace mirel
