/*
 * Tables of rows drive the rules that decide a download: whether a chooser may open, whether an
 * address is a blob made by the page itself, how long the chooser waits for the keyboard, and
 * which file name it proposes. Times are passed in as plain numbers, so a row can sit exactly on a
 * limit or one unit beside it. Rows stand alone except in the key-tracking test, where one
 * HeldKeys object is carried through the steps of a case and their order matters.
 */
#include "shell/DownloadRules.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <tuple>
#include <utility>
#include <vector>

namespace mirel::shell {
namespace {

    // Two things are needed together: a sign that the page's request is the user's (the engine's
    // gesture or the page's own blob) and a real input that is neither too old nor later than now.
    // Rows that break several conditions at once fix which refusal is reported: first the view's
    // rule, then the missing action, then the open chooser.
    TEST(DownloadRules, only_the_users_own_recent_action_in_a_view_that_takes_downloads_opens_one_chooser)
    {
        using V = DownloadVerdict;
        const std::int64_t now = 100'000'000;
        // Rows with this time expect Ask, so they hold only while kUserActionWindowUs is at least
        // 200'000. The window's limit is inclusive: an age of exactly kUserActionWindowUs still
        // asks, one more refuses.
        const std::int64_t recent = now - 200'000;
        struct Case {
            DownloadContext context;
            DownloadVerdict expected;
            const char* why;
        };
        // Fields: takes downloads, the engine's gesture, the page's own blob, last user action,
        // now, chooser open.
        const Case cases[] = {
            { { true, true, false, recent, now, false }, V::Ask, "a click on the link just before" },
            { { true, false, true, recent, now, false }, V::Ask,
                "the page's own file, saved after its handler awaited something" },
            { { true, true, true, now - kUserActionWindowUs, now, false }, V::Ask,
                "a click at the end of the window" },
            { { true, false, false, recent, now, false }, V::RefuseNoUserAction,
                "a frame's timer while the user types elsewhere in the view" },
            { { true, true, false, now - kUserActionWindowUs - 1, now, false }, V::RefuseNoUserAction,
                "a click too long ago" },
            { { true, true, true, std::nullopt, now, false }, V::RefuseNoUserAction,
                "no real input ever, whatever the engine says" },
            { { true, true, true, now + 10, now, false }, V::RefuseNoUserAction,
                "a time after now is no evidence" },
            { { true, true, false, recent, now, true }, V::RefuseChooserOpen, "another chooser is open" },
            { { true, false, false, recent, now, true }, V::RefuseNoUserAction,
                "no gesture comes before the open chooser" },
            { { false, true, true, recent, now, false }, V::RefuseNotAllowed,
                "a view that takes no downloads" },
            { { false, false, false, std::nullopt, now, true }, V::RefuseNotAllowed,
                "the view's rule comes first" },
        };
        for (const auto& c : cases)
            EXPECT_EQ(download_verdict(c.context), c.expected) << c.why;
    }

    TEST(DownloadRules, only_a_blob_of_the_pages_own_origin_is_the_pages_own_file)
    {
        // The path and query play no part in the comparison; the second row gives the bare origin
        // and gets the same answer.
        const char* page = "https://mail.example:8443/inbox.html?x=1";
        const std::tuple<const char*, const char*, bool> cases[] = {
            { "blob:https://mail.example:8443/0b1c-22", page, true },
            { "blob:https://mail.example:8443/0b1c-22", "https://mail.example:8443", true },
            { "blob:http://mail.example/0b1c", "http://mail.example/", true },
            { "blob:https://mail.example:8444/0b1c-22", page, false },
            { "blob:https://mail.example:84431/0b1c", page, false },
            { "blob:https://mail.example/0b1c-22", page, false },
            { "blob:https://mail.example.evil/0b1c", "https://mail.example/inbox.html", false },
            { "blob:http://mail.example:8443/0b1c", page, false },
            { "https://mail.example:8443/file.pdf", page, false },
            { "data:application/octet-stream,x", page, false },
            { "blob:null/0b1c", "about:blank", false },
            { "blob:mirel://app/0b1c", "mirel://app/index.html", false },
            { "blob:https:///0b1c", "https:///x", false },
            { "blob:https://mail.example/0b1c", "https://user@mail.example/", false },
        };
        for (const auto& [address, pageAddress, expected] : cases)
            EXPECT_EQ(is_blob_of_page_origin(address, pageAddress), expected)
                << address << " on " << pageAddress;
    }

    // The result is the time still to wait, and 0 means the chooser may open now. After a release
    // it is what remains of the quiet time: a key that came up 100'000 ago leaves kKeysQuietUs -
    // 100'000. While a key is held the full quiet time is returned, however long ago the press
    // was, until kHeldKeyLimitUs is reached.
    TEST(DownloadRules, the_chooser_waits_until_no_key_is_held_and_the_keyboard_rested)
    {
        const std::int64_t now = 100'000'000;
        // A state holds whether a key is down and the time of the last key event, which is empty
        // when there was none.
        const std::tuple<KeyboardState, std::int64_t, const char*> cases[] = {
            { { false, std::nullopt }, 0, "no key ever" },
            { { false, now - kKeysQuietUs }, 0, "the last key came up just long enough ago" },
            { { false, now - kKeysQuietUs - 1'000'000 }, 0, "typing long ago" },
            { { false, now - 100'000 }, kKeysQuietUs - 100'000, "a key came up just before" },
            { { false, now }, kKeysQuietUs, "a key this instant" },
            { { true, now - 1'000'000 }, kKeysQuietUs, "a key still held" },
            { { true, now - kHeldKeyLimitUs + 1 }, kKeysQuietUs, "a key held until just before the limit" },
            { { true, now - kHeldKeyLimitUs }, 0, "a key held past the limit lost its release" },
            { { false, now + 10 }, kKeysQuietUs, "a time after now is no rest" },
        };
        // In the last row a plain subtraction would give kKeysQuietUs + 10; the expected value
        // shows that a wait is never longer than the quiet time.
        for (const auto& [keyboard, expected, why] : cases)
            EXPECT_EQ(chooser_wait_us(keyboard, now), expected) << why;
    }

    TEST(DownloadRules, a_key_is_held_from_its_press_to_its_release_and_replayed_events_are_no_input)
    {
        // Clear stands for the keyboard focus leaving, after which no release can be expected for
        // keys that were down.
        enum Kind { Press, Release, Clear };
        struct Step {
            Kind kind;
            unsigned key;
            // A 32-bit millisecond count that starts again at 0 after 0xffffffff, so a later event
            // can carry a smaller number.
            std::uint32_t timeMs;
            // What press() or release() must return: false marks a replayed event, which must also
            // leave the held keys as they were.
            bool counts;
            bool held;
        };
        // An equal time alone does not mark a replay: a release at 10 after a press at 10 counts,
        // but a second release at 20 of a key already up does not. In the wrapped case 5 comes 13
        // ms after 0xfffffff8, so comparing the two as plain numbers would wrongly reject the
        // press.
        const std::pair<const char*, std::vector<Step>> cases[] = {
            { "typing",
                { { Press, 1, 10, true, true }, { Release, 1, 10, true, false }, { Press, 2, 20, true, true },
                    { Release, 2, 30, true, false } } },
            { "a repeating key comes up once",
                { { Press, 1, 10, true, true }, { Press, 1, 500, true, true }, { Press, 1, 530, true, true },
                    { Release, 1, 560, true, false } } },
            { "two keys",
                { { Press, 1, 10, true, true }, { Press, 2, 20, true, true }, { Release, 1, 30, true, true },
                    { Release, 2, 40, true, false } } },
            { "the engine replays a press after its release",
                { { Press, 1, 10, true, true }, { Release, 1, 20, true, false },
                    { Press, 1, 10, false, false }, { Release, 1, 20, false, false },
                    { Press, 1, 30, true, true } } },
            { "a replayed release of an earlier press",
                { { Press, 1, 10, true, true }, { Release, 1, 20, true, false }, { Press, 1, 30, true, true },
                    { Release, 1, 20, false, true }, { Release, 1, 40, true, false } } },
            { "the focus left with a key down",
                { { Press, 1, 10, true, true }, { Clear, 0, 0, true, false } } },
            { "the server's clock wrapped around",
                { { Press, 1, 0xffff'fff0u, true, true }, { Release, 1, 0xffff'fff8u, true, false },
                    { Press, 1, 5, true, true }, { Release, 1, 9, true, false } } },
        };
        for (const auto& [why, steps] : cases) {
            // Each case needs a fresh object: times start again at low values, which would look
            // like replays after the previous case.
            HeldKeys keys;
            for (std::size_t i = 0; i < steps.size(); ++i) {
                const Step& step = steps[i];
                // clear() returns nothing, so this stays true and matches the true in the Clear
                // row.
                bool counts = true;
                if (step.kind == Press)
                    counts = keys.press(step.key, step.timeMs);
                else if (step.kind == Release)
                    counts = keys.release(step.key, step.timeMs);
                else
                    keys.clear();
                EXPECT_EQ(counts, step.counts) << why << ", step " << i;
                EXPECT_EQ(keys.any(), step.held) << why << ", step " << i;
            }
        }
    }

    // Both kinds of slash cut off what stands before them, then leading dots go: "../../.bashrc"
    // becomes ".bashrc" and then "bashrc". When nothing is left, as with ".." or "folder/", the
    // name is "download".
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
        // The byte 0xff cannot occur in UTF-8. Only the validity of the result is required here,
        // not which character replaces the byte.
        EXPECT_TRUE(g_utf8_validate(proposed_file_name("bad\xff.txt").c_str(), -1, nullptr));
    }

} // namespace
} // namespace mirel::shell
