/*
 * Tests the settings as text and as a file, and the strict JSON reader beneath them. Text cases
 * fix the exact written form and what the reader accepts or refuses as a whole. The file test then
 * goes from no file, through a bad one, to a saved one that is read back, checking that loading
 * never changes the disk.
 */
#include "core/DataFolders.h"
#include "core/StrictJson.h"
#include "state/Settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace mirel;

namespace {

// The closing brace is left out so that each case can add its own ending. All seven flags are the
// opposite of their defaults, so a reader that returned the defaults would be noticed.
const char* kAllFlags
    = R"({"autostart":true,"start_hidden":true,"close_to_tray":false,"lock_on_close":false,)"
      R"("notifications":false,"screen_capture_block":true,"clear_session_on_quit":true)";

std::string with_flags(const std::string& tail) { return std::string(kAllFlags) + tail; }

} // namespace

TEST(Settings, defaults_are_written_in_the_exact_ten_line_form)
{
    // The comparison covers member order, the indent of two spaces and the absence of a line break
    // at the end.
    EXPECT_EQ(settings_to_text(Settings {}),
        "{\n"
        "  \"autostart\": false,\n"
        "  \"start_hidden\": false,\n"
        "  \"close_to_tray\": true,\n"
        "  \"lock_on_close\": true,\n"
        "  \"notifications\": true,\n"
        "  \"screen_capture_block\": false,\n"
        "  \"clear_session_on_quit\": false,\n"
        "  \"ui_theme\": \"dark\"\n"
        "}");
}

TEST(Settings, theme_is_written_with_json_escapes)
{
    Settings settings;
    // A quote, a backslash and a line break: each must be escaped in the text and come back as the
    // same single character.
    settings.ui_theme = "a\"b\\c\nd";
    auto text = settings_to_text(settings);
    EXPECT_NE(text.find(R"("ui_theme": "a\"b\\c\nd")"), std::string::npos) << text;
    EXPECT_EQ(settings_from_text(text)->ui_theme, settings.ui_theme);
}

TEST(Settings, strict_reading_cases)
{
    struct Case {
        const char* what;
        std::string text;
        bool loads;
        std::string theme;
    };
    // A refused text gives no settings at all, not a partly filled set. Only ui_theme may be
    // absent, and it then reads as "dark"; a missing flag refuses the text. Unknown members are
    // skipped, but their content must still be valid: \xC3 opens a two-byte character and \x28
    // cannot continue it.
    const Case cases[] = {
        { "all members", with_flags(R"(,"ui_theme":"light"})"), true, "light" },
        { "no ui_theme reads dark", with_flags("}"), true, "dark" },
        { "another theme is kept as it is", with_flags(R"(,"ui_theme":"blue"})"), true, "blue" },
        { "unknown members are skipped", with_flags(R"(,"extra":[1,{"x":null}]})"), true, "dark" },
        { "trailing white space", with_flags("}\n\t\r "), true, "dark" },
        { "a missing flag", R"({"autostart":true})", false, "" },
        { "a flag as a string",
            with_flags(R"(,"notifications":"true"})").replace(0, 14, R"({"autostart":"1")"), false, "" },
        { "a non-string theme", with_flags(R"(,"ui_theme":1})"), false, "" },
        { "a duplicate member", with_flags(R"(,"autostart":true})"), false, "" },
        { "a duplicate unknown member", with_flags(R"(,"x":1,"x":2})"), false, "" },
        { "trailing text", with_flags("}x"), false, "" },
        { "a second value", with_flags("}{}"), false, "" },
        { "a byte-order mark", "\xEF\xBB\xBF" + with_flags("}"), false, "" },
        { "invalid UTF-8 in a skipped member", with_flags(",\"x\":\"\xC3\x28\"}"), false, "" },
        { "not an object", "[]", false, "" },
        { "empty", "", false, "" },
        { "truncated", with_flags(""), false, "" },
    };
    for (const auto& c : cases) {
        auto settings = settings_from_text(c.text);
        EXPECT_EQ(settings.has_value(), c.loads) << c.what;
        // The second condition keeps a text that loaded against expectation from adding failures
        // about values the row does not define.
        if (settings && c.loads) {
            EXPECT_EQ(settings->ui_theme, c.theme) << c.what;
            EXPECT_TRUE(settings->autostart) << c.what;
            EXPECT_FALSE(settings->close_to_tray) << c.what;
        }
    }
}

TEST(Settings, load_falls_back_to_the_defaults_and_leaves_a_bad_file_alone)
{
    auto path = *data_file("settings.json");
    std::filesystem::remove(path);
    EXPECT_EQ(load_settings(), Settings {});
    EXPECT_FALSE(std::filesystem::exists(path)) << "loading must not write";

    // Well-formed JSON that lacks the other six flags, so it is refused for its content, not its
    // syntax.
    const std::string bad = R"({"autostart":true})";
    std::ofstream(path) << bad;
    EXPECT_EQ(load_settings(), Settings {});
    std::stringstream content;
    content << std::ifstream(path).rdbuf();
    // The bad file must be the same after loading; it is replaced only by an explicit save.
    EXPECT_EQ(content.str(), bad);

    // Both changed values differ from the defaults, so falling back to them after the save would
    // fail the comparison.
    Settings changed;
    changed.notifications = false;
    changed.ui_theme = "light";
    save_settings(changed);
    EXPECT_EQ(load_settings(), changed);
#ifndef _WIN32
    // On Windows the file inherits the access rules of the user's own known folder.
    EXPECT_EQ((std::filesystem::status(path).permissions() & std::filesystem::perms::all),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
    std::filesystem::remove(path);
}

TEST(StrictJson, rejects_duplicates_at_any_depth_but_not_across_objects)
{
    // The same name may appear in different objects, even at the same depth; only a repeat within
    // one object is refused, also when both values are equal.
    EXPECT_TRUE(parse_json_strict(R"({"a":{"b":1},"c":{"b":2}})"));
    EXPECT_TRUE(parse_json_strict(R"([{"a":1},{"a":2}])"));
    EXPECT_FALSE(parse_json_strict(R"({"a":{"b":1,"b":2}})"));
    EXPECT_FALSE(parse_json_strict(R"([{"a":1,"a":1}])"));
}
