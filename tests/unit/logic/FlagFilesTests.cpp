#include "core/BuildConfig.h"
#include "core/DataFolders.h"
#include "core/DiagLog.h"
#include "state/FlagFiles.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <fstream>
#include <sstream>

using namespace mirel;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string read(const fs::path& path)
{
    std::stringstream content;
    content << std::ifstream(path, std::ios::binary).rdbuf();
    return content.str();
}

} // namespace

TEST(FlagFiles, wipe_then_forget_keeps_the_log_other_files_and_link_targets)
{
    auto data = *data_folder();
    auto local = *local_data_folder();
    // The pages' local storage (the mail page's session token) and the engine's caches.
    auto storage = *local_storage_folder();
    auto cache = fs::path(g_get_user_cache_dir()) / config::kAppId;
    write(storage / "https_service.localstorage", "token");
    write(cache / "cached", "c");
    auto outside = fs::temp_directory_path() / "mirel-unit-link-target";
    write(outside / "precious", "keep");
    write(local / "profile" / "cookies", "c");
    fs::create_directory_symlink(outside, local / "link");
    fs::create_directory_symlink(outside, storage / "link");
    write(data / "accounts.bin", "a");
    write(data / "settings.json", "s");
    write(data / "zoom.json", "z");
    write(data / "startup.log", "log\n");
    write(data / "notes.txt", "mine");
    write(data / "wipe.flag", "");
    write_flag(kForgetFlag);
    EXPECT_EQ(read(data / "forget.flag"), "1");

    apply_pending_flags();

    EXPECT_FALSE(fs::exists(local));
    EXPECT_FALSE(fs::exists(storage));
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_EQ(read(outside / "precious"), "keep");
    for (const char* gone : { "accounts.bin", "settings.json", "zoom.json", "wipe.flag", "forget.flag" })
        EXPECT_FALSE(fs::exists(data / gone)) << gone;
    EXPECT_EQ(read(data / "startup.log"), "log\n");
    EXPECT_EQ(read(data / "notes.txt"), "mine");
    fs::remove_all(outside);
    fs::remove(data / "notes.txt");
    fs::remove(data / "startup.log");
}

TEST(FlagFiles, forget_deletes_the_sessions_wherever_they_are_and_keeps_the_settings)
{
    auto data = *data_folder();
    write(data / "accounts.bin", "a");
    write(data / "locked.flag", "1");
    write(data / "settings.json", "s");
    write(data / "zoom.json", "z");
    auto local = *local_data_folder();
    auto storage = *local_storage_folder();
    write(local / "profile", "p");
    write(storage / "https_service.localstorage", "token");
    write(data / "forget.flag", "anything");

    apply_pending_flags();

    for (const char* gone : { "accounts.bin", "locked.flag", "forget.flag" })
        EXPECT_FALSE(fs::exists(data / gone)) << gone;
    EXPECT_FALSE(fs::exists(storage));
    EXPECT_FALSE(fs::exists(local));
    EXPECT_EQ(read(data / "settings.json"), "s");
    EXPECT_EQ(read(data / "zoom.json"), "z");
    fs::remove(data / "settings.json");
    fs::remove(data / "zoom.json");
}

TEST(DiagLog, appends_lines_unchanged_and_creates_the_folder)
{
    fs::remove_all(*data_folder(Create::No));
    diag_log("setup: start");
    diag_log("two\nlines");
    EXPECT_EQ(read(*data_folder(Create::No) / "startup.log"), "setup: start\ntwo\nlines\n");
    EXPECT_EQ(fs::status(*data_folder(Create::No)).permissions() & fs::perms::all, fs::perms::owner_all);
    diag_log_reset();
    EXPECT_FALSE(fs::exists(*data_folder(Create::No) / "startup.log"));
}

TEST(DiagLog, a_long_run_keeps_the_log_under_its_limit_and_the_latest_line)
{
    fs::remove_all(*data_folder(Create::No));
    const std::string line = "mount_mail: start " + std::string(80, 'x');
    const auto log = *data_folder(Create::No) / "startup.log";
    for (std::size_t i = 0; i < 2 * kDiagLogLimit / line.size(); ++i) {
        diag_log(line + std::to_string(i));
        ASSERT_LE(fs::file_size(log), kDiagLogLimit);
    }
    const std::string last = line + std::to_string(2 * kDiagLogLimit / line.size() - 1) + "\n";
    const std::string text = read(log);
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    EXPECT_EQ(text.rfind("log: earlier lines dropped", 0), 0u);
    diag_log_reset();
}
