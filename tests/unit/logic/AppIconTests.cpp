/*
 * Builds a throwaway folder tree holding an install prefix and a build tree, then checks what
 * choose_app_icon answers for an executable's path, a list of data folders and a build tree icon.
 * The answer takes one of three forms: the bare app id for the icon theme to resolve, the full
 * path of an icon file, or an empty string. The files contain a single letter, so the tests turn
 * on where files lie and not on their contents.
 */
#include "core/AppIcon.h"
#include "core/BuildConfig.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace mirel;
namespace fs = std::filesystem;

namespace {

class AppIconTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time apart. Clearing the folder
        // first removes what an earlier process with the same id may have left.
        root = fs::temp_directory_path() / ("mirel-icon-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path touch(const fs::path& relative)
    {
        fs::path path = root / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
        return path;
    }

    fs::path root;
};

} // namespace

TEST_F(AppIconTest, names_the_theme_icon_only_where_the_theme_finds_the_install)
{
    const std::string id = config::kAppId;
    const fs::path executable = touch(fs::path("prefix") / config::kInstallProgramDir / "mirel");
    const fs::path share = root / "prefix" / config::kInstallDataDir;
    touch(fs::path("prefix") / config::kInstallDataDir / "icons/hicolor/scalable/apps" / (id + ".svg"));
    // The prefix holds an SVG and a PNG, and the PNG is the one expected when the theme cannot be
    // used.
    const fs::path installedPng
        = touch(fs::path("prefix") / config::kInstallDataDir / "icons/hicolor/256x256/apps" / (id + ".png"));
    const fs::path buildIcon = touch("build/icons/hicolor/256x256/apps/" + id + ".png");

    struct Case {
        const char* name;
        std::vector<fs::path> dataFolders;
        std::string expected;
    };
    // The id is expected only if one of the data folders is the share folder of the executable's
    // own prefix. The second case adds a "." to that path, so comparing the paths as plain text
    // would miss it. buildIcon exists in each case but must lose to the installed icon.
    const Case cases[] = {
        { "the prefix's data folder is searched", { root / "other", share }, id },
        { "the same folder through another spelling", { root / "prefix" / "." / config::kInstallDataDir },
            id },
        { "the theme does not search the prefix", { root / "other" }, installedPng.string() },
        { "no data folders at all", {}, installedPng.string() },
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose_app_icon(executable, c.dataFolders, buildIcon), c.expected) << c.name;
}

TEST_F(AppIconTest, uses_the_build_tree_icon_outside_an_install)
{
    const std::string id = config::kAppId;
    const fs::path buildIcon = touch("build/icons/hicolor/256x256/apps/" + id + ".png");
    const fs::path share = root / "build" / "share";

    // Run from the build tree, or from an install folder without its icons: the build tree's file.
    EXPECT_EQ(choose_app_icon(touch("build/src/mirel"), { share }, buildIcon), buildIcon.string());
    // This executable sits in an install's program folder, but nothing was created under its data
    // folder, so the location alone must not count as an install.
    EXPECT_EQ(choose_app_icon(touch(fs::path("bare") / config::kInstallProgramDir / "mirel"),
                  { root / "bare/share" }, buildIcon),
        buildIcon.string());
    // Without it (a moved build tree): none, and the caller keeps its own fallback.
    EXPECT_EQ(choose_app_icon(root / "build/src/mirel", { share }, root / "missing.png"), "");
    EXPECT_EQ(choose_app_icon(fs::path(), {}, ""), "");
}
