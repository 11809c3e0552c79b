#include "shell/DownloadRules.h"

#include <gtest/gtest.h>

#include <glib.h>

namespace mirel::shell {
namespace {

    TEST(DownloadRules, only_a_recent_user_action_in_a_view_that_takes_downloads_opens_one_chooser)
    {
        using V = DownloadVerdict;
        const std::int64_t now = 100'000'000;
        struct Case {
            DownloadContext context;
            DownloadVerdict expected;
            const char* why;
        };
        const Case cases[] = {
            { { true, now - 200'000, now, false }, V::Ask, "a click just before" },
            { { true, now - kUserActionWindowUs, now, false }, V::Ask, "a click at the end of the window" },
            { { true, now - kUserActionWindowUs - 1, now, false }, V::RefuseNoUserAction,
                "a click too long ago" },
            { { true, std::nullopt, now, false }, V::RefuseNoUserAction, "no user action ever (a timer)" },
            { { true, now + 10, now, false }, V::RefuseNoUserAction, "a time after now is no evidence" },
            { { true, now - 200'000, now, true }, V::RefuseChooserOpen, "another chooser is open" },
            { { false, now - 200'000, now, false }, V::RefuseNotAllowed, "a view that takes no downloads" },
            { { false, std::nullopt, now, true }, V::RefuseNotAllowed, "the view's rule comes first" },
        };
        for (const auto& c : cases)
            EXPECT_EQ(download_verdict(c.context), c.expected) << c.why;
    }

    TEST(DownloadRules, the_proposed_name_is_one_plain_file_name)
    {
        const std::pair<const char*, const char*> cases[] = {
            { "report.pdf", "report.pdf" },
            { "../../.bashrc", "bashrc" },
            { "/etc/passwd", "passwd" },
            { "dir\\evil.exe", "evil.exe" },
            { ".hidden", "hidden" },
            { "  spaced name.txt  ", "spaced name.txt" },
            { "a\nb\tc.txt", "abc.txt" },
            { "", "download" },
            { "..", "download" },
            { "folder/", "download" },
            { "Bericht über Größe.pdf", "Bericht über Größe.pdf" },
        };
        for (const auto& [suggested, expected] : cases)
            EXPECT_EQ(proposed_file_name(suggested), expected) << suggested;
        EXPECT_TRUE(g_utf8_validate(proposed_file_name("bad\xff.txt").c_str(), -1, nullptr));
    }

} // namespace
} // namespace mirel::shell
