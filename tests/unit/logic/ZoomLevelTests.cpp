/*
 * Tests the zoom scale, its text form and its file. Stepping is checked from values on, between
 * and beyond the steps. Reading accepts one exact JSON shape with a whole number inside the scale,
 * and the file test shows that whatever cannot be read so falls back to 100.
 */
#include "core/DataFolders.h"
#include "state/ZoomLevel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace mirel;
namespace fs = std::filesystem;

TEST(ZoomLevel, steps_in_and_out_through_the_scale)
{
    const std::vector<int> scale { 50, 67, 75, 80, 90, 100, 110, 125, 150, 175, 200, 250, 300 };
    EXPECT_EQ(std::vector<int>(zoom_steps().begin(), zoom_steps().end()), scale);
    struct Case {
        int from;
        int in;
        int out;
    };
    // A value outside the scale comes back to the nearest end in either direction: 49 gives 50 and
    // 301 gives 300, both for zooming in and for zooming out.
    const Case cases[] = {
        { 100, 110, 90 },
        { 50, 67, 50 }, // the smallest step stays
        { 300, 300, 250 }, // the largest step stays
        { 67, 75, 50 },
        { 112, 125, 110 }, // between two steps: the nearer one in each direction
        { 49, 50, 50 },
        { 301, 300, 300 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zoom_in(c.from), c.in) << c.from;
        EXPECT_EQ(zoom_out(c.from), c.out) << c.from;
    }
    // Every step is reached from 100 % and leads back.
    int level = 100;
    // From 100 to 300 takes seven steps and from 300 down to 50 twelve, so twenty rounds also
    // prove that further calls stay at the end.
    for (int i = 0; i < 20; ++i)
        level = zoom_in(level);
    EXPECT_EQ(level, 300);
    for (int i = 0; i < 20; ++i)
        level = zoom_out(level);
    EXPECT_EQ(level, 50);
}

TEST(ZoomLevel, reads_only_its_own_exact_form)
{
    EXPECT_EQ(zoom_to_text(125), R"({"zoom_percent":125})");
    for (int step : zoom_steps())
        EXPECT_EQ(zoom_from_text(zoom_to_text(step)), step);
    struct Case {
        const char* text;
        std::optional<int> percent;
    };
    // The limits are those of the scale, 50 to 300, but the number need not be a step: 112 is read
    // as it is. White space around the tokens is allowed, while another member, a repeated one or
    // text after the object refuses the whole.
    const Case cases[] = {
        { R"( { "zoom_percent" : 90 } )", 90 },
        { R"({"zoom_percent":112})", 112 }, // within the scale, off its steps
        { "", std::nullopt },
        { "{}", std::nullopt },
        { R"({"zoom_percent":1.25})", std::nullopt },
        { R"({"zoom_percent":"125"})", std::nullopt },
        { R"({"zoom_percent":0})", std::nullopt },
        { R"({"zoom_percent":-100})", std::nullopt },
        { R"({"zoom_percent":301})", std::nullopt },
        { R"({"zoom_percent":99999999999999999999})", std::nullopt },
        { R"({"zoom_percent":125,"other":1})", std::nullopt },
        { R"({"zoom_percent":125,"zoom_percent":90})", std::nullopt },
        { R"([125])", std::nullopt },
        { R"({"zoom_percent":125} x)", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(zoom_from_text(c.text), c.percent) << c.text;
}

TEST(ZoomLevel, a_missing_or_faulty_file_is_100_percent_and_a_saved_level_is_read_back)
{
    const fs::path file = *data_folder() / kZoomFile;
    fs::remove(file);
    EXPECT_EQ(load_zoom_percent(), 100);
    save_zoom_percent(175);
    EXPECT_EQ(load_zoom_percent(), 175);
    // A file cut off in the middle of writing, with the value missing.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "{\"zoom_percent\":";
    EXPECT_EQ(load_zoom_percent(), 100);
    fs::remove(file);
    // A folder in the file's place makes reading fail although the path exists. The file has to be
    // removed first, as a folder cannot be created over it.
    fs::create_directory(file);
    EXPECT_EQ(load_zoom_percent(), 100);
    fs::remove(file);
}
