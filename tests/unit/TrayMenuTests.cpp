/*
 * Checks the fixed tray menu, the mapping from entry identifiers to actions, and the choice
 * between hiding and minimizing the window. The identifiers in the first test are the same strings
 * the second one maps, so a renamed entry must change in both.
 */
#include "system/TrayMenu.h"
#include "system/TrayPresence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirel {
namespace {

    TEST(TrayMenu, eight_entries_in_order_with_their_identifiers_and_labels)
    {
        std::vector<std::string> rows;
        // Each entry is flattened to one line of text, so a single comparison covers order, kind,
        // identifier and label.
        for (const auto& entry : tray_menu_entries()) {
            if (entry.kind == TrayEntryKind::Separator)
                rows.push_back("---");
            else
                rows.push_back(std::string(entry.kind == TrayEntryKind::CheckItem ? "[x] " : "")
                    + std::string(entry.id) + " " + std::string(entry.label));
        }
        EXPECT_EQ(rows,
            (std::vector<std::string> { "tray_show Show mirel", "tray_signout Sign out", "---",
                "[x] tray_capture Block screen capture", "---", "tray_diag Open diagnostics folder", "---",
                "tray_quit Quit mirel" }));
    }

    TEST(TrayMenu, identifiers_map_to_their_actions_and_nothing_else_does)
    {
        EXPECT_EQ(tray_action_for("tray_show"), TrayAction::Show);
        EXPECT_EQ(tray_action_for("tray_signout"), TrayAction::SignOut);
        EXPECT_EQ(tray_action_for("tray_capture"), TrayAction::Capture);
        EXPECT_EQ(tray_action_for("tray_diag"), TrayAction::Diagnostics);
        EXPECT_EQ(tray_action_for("tray_quit"), TrayAction::Quit);
        // Matching is exact: case, a trailing space or a mere prefix yields no action.
        for (const char* other : { "", "tray", "TRAY_SHOW", "tray_show ", "mirel-tray" })
            EXPECT_EQ(tray_action_for(other), std::nullopt) << other;
    }

    TEST(TrayPresence, the_window_hides_only_where_a_tray_can_bring_it_back)
    {
        // Either kind of tray is enough to hide. With neither, a hidden window could not be
        // brought back, so it is minimized.
        EXPECT_EQ(hide_mode({ false, false }), HideMode::Minimize);
        EXPECT_EQ(hide_mode({ true, false }), HideMode::Hide);
        EXPECT_EQ(hide_mode({ false, true }), HideMode::Hide);
        EXPECT_EQ(hide_mode({ true, true }), HideMode::Hide);
    }

} // namespace
} // namespace mirel
