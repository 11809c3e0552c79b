/*
 * Checks where the program's data folders resolve on Windows, what path the running executable
 * reports, and that the secure random source delivers. The folder test depends on the overrides
 * that the test environment installs before the first test: it reads them, lifts them to see the
 * system's own folders, and puts them back.
 */
#include "core/BuildConfig.h"
#include "core/DataFolders.h"
#include "core/SecureRandom.h"
#include "core/StyleNonce.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>

using namespace mirel;
namespace fs = std::filesystem;

TEST(WindowsDataFolders, live_under_the_known_folders_which_tests_can_point_elsewhere)
{
    auto roaming = *known_folder(KnownFolder::RoamingAppData);
    auto local = *known_folder(KnownFolder::LocalAppData);
    EXPECT_EQ(*data_folder(Create::No), roaming / config::kAppId);
    EXPECT_EQ(*local_data_folder(Create::No), local / config::kAppId);
    EXPECT_EQ(*data_file(kSettingsFile), roaming / config::kAppId / "settings.json");
    // Checked after data_file, because the two folder lookups above pass Create::No.
    EXPECT_TRUE(fs::is_directory(roaming / config::kAppId));
    EXPECT_EQ(engine_data_folders(), std::vector<fs::path> { local / config::kAppId });
    EXPECT_FALSE(local_storage_folder());

    // Without the test's folders: the system's, absolute, and apart from each other.
    override_known_folder(KnownFolder::RoamingAppData, std::nullopt);
    override_known_folder(KnownFolder::LocalAppData, std::nullopt);
    auto systemRoaming = known_folder(KnownFolder::RoamingAppData);
    auto systemLocal = known_folder(KnownFolder::LocalAppData);
    // The overrides go back before the first assertion on the system's folders: a failing ASSERT
    // leaves the test at once, and later tests in this process would then work on the user's real
    // data.
    override_known_folder(KnownFolder::RoamingAppData, roaming);
    override_known_folder(KnownFolder::LocalAppData, local);
    ASSERT_TRUE(systemRoaming && systemLocal);
    EXPECT_TRUE(systemRoaming->is_absolute());
    EXPECT_NE(*systemRoaming, *systemLocal);
    EXPECT_NE(*systemRoaming, roaming);
}

TEST(WindowsDataFolders, the_executable_path_is_this_test_program)
{
    auto path = executable_path();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->is_absolute());
    // Tied to the name of the test program's build target; renaming that target means changing
    // this too.
    EXPECT_EQ(path->filename(), "mirel_windows_tests.exe");
    EXPECT_TRUE(fs::is_regular_file(*path));
}

TEST(WindowsSecureRandom, nonces_are_decimal_and_fresh)
{
    auto first = fresh_style_nonce();
    auto second = fresh_style_nonce();
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    for (const auto& nonce : { *first, *second }) {
        EXPECT_TRUE(!nonce.empty() && nonce.size() <= 20) << nonce;
        EXPECT_TRUE(std::all_of(nonce.begin(), nonce.end(), [](char c) { return std::isdigit(c); })) << nonce;
    }
    std::array<unsigned char, 32> bytes {};
    // Only the reported success is checked; the bytes themselves are not looked at.
    EXPECT_TRUE(fill_secure_random(bytes.data(), bytes.size()));
}
