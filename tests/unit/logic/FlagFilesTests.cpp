/*
 * Checks on real files what a start deletes and keeps, and how the startup log grows and is cut
 * back. The flag tests lay files out in the data folders, call apply_pending_flags or
 * erase_local_data, then look at what is left; the log tests write through diag_log and read
 * startup.log back. The tests use the same folders and file names, so they remove by hand what the
 * tested call is meant to keep. The flag tests check with EXPECT, so a failed check still reaches
 * that clean-up.
 */
#include "core/BuildConfig.h"
#include "core/DataFolders.h"
#include "core/DiagLog.h"
#include "state/FlagFiles.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <glib.h>
#endif

#include <fstream>
#include <sstream>
#include <vector>

using namespace mirel;
namespace fs = std::filesystem;

namespace {

// Makes the parent folders first, so a test can name a nested path at once. Binary mode keeps "\n"
// as one byte on Windows, and the temporary stream closes the file before the function returns.
void write(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A missing file reads as "", so comparing with non-empty text also proves that the file exists.
std::string read(const fs::path& path)
{
    std::stringstream content;
    content << std::ifstream(path, std::ios::binary).rdbuf();
    return content.str();
}

void link_folder(const fs::path& target, const fs::path& link)
{
#ifdef _WIN32
    // Wine makes no symbolic link where its file system cannot; the wipe then meets none here
    // (tests/windows covers links on their own).
    CreateSymbolicLinkW(link.c_str(), target.c_str(),
        SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
#else
    fs::create_directory_symlink(target, link);
#endif
}

// The pages' local storage and the engine's caches: folders of their own on Linux; on Windows the
// web view keeps both in its profile, in the local data folder.
std::vector<fs::path> storage_and_cache_folders()
{
#ifdef _WIN32
    // With an empty list the loops over these folders do nothing, so the tests need no system
    // checks of their own.
    return {};
#else
    return { *local_storage_folder(), fs::path(g_get_user_cache_dir()) / config::kAppId };
#endif
}

} // namespace

TEST(FlagFiles, wipe_then_forget_keeps_the_log_other_files_and_link_targets)
{
    auto data = *data_folder();
    auto local = *local_data_folder();
    // The pages' local storage (the mail page's session token) and the engine's caches.
    auto others = storage_and_cache_folders();
    for (const auto& folder : others)
        write(folder / "https_service.localstorage", "token");
    auto outside = fs::temp_directory_path() / "mirel-unit-link-target";
    // The bait for the links below: a delete that followed one of them would take this file along.
    write(outside / "precious", "keep");
    write(local / "profile" / "cookies", "c");
    link_folder(outside, local / "link");
    for (const auto& folder : others)
        link_folder(outside, folder / "link");
    write(data / "accounts.bin", "a");
    write(data / "settings.json", "s");
    write(data / "zoom.json", "z");
    write(data / "startup.log", "log\n");
    write(data / "notes.txt", "mine");
    // Empty on purpose: the flag's presence has to be enough. The forget flag goes through
    // write_flag instead, which also shows the content it writes.
    write(data / "wipe.flag", "");
    write_flag(kForgetFlag);
    EXPECT_EQ(read(data / "forget.flag"), "1");

    apply_pending_flags();

    EXPECT_FALSE(fs::exists(local));
    for (const auto& folder : others)
        EXPECT_FALSE(fs::exists(folder)) << folder;
    EXPECT_EQ(read(outside / "precious"), "keep");
    for (const char* gone : { "accounts.bin", "settings.json", "zoom.json", "wipe.flag", "forget.flag" })
        EXPECT_FALSE(fs::exists(data / gone)) << gone;
    EXPECT_EQ(read(data / "startup.log"), "log\n");
    EXPECT_EQ(read(data / "notes.txt"), "mine");
    // This folder lies outside the data folders, so no wipe or per-test folder clean-up reaches
    // it.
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
    auto others = storage_and_cache_folders();
    write(local / "profile", "p");
    for (const auto& folder : others)
        write(folder / "https_service.localstorage", "token");
    // Content other than the "1" of write_flag must work too. With no wipe flag present,
    // settings.json and zoom.json have to survive here.
    write(data / "forget.flag", "anything");

    apply_pending_flags();

    for (const char* gone : { "accounts.bin", "locked.flag", "forget.flag" })
        EXPECT_FALSE(fs::exists(data / gone)) << gone;
    for (const auto& folder : others)
        EXPECT_FALSE(fs::exists(folder)) << folder;
    EXPECT_FALSE(fs::exists(local));
    EXPECT_EQ(read(data / "settings.json"), "s");
    EXPECT_EQ(read(data / "zoom.json"), "z");
    fs::remove(data / "settings.json");
    fs::remove(data / "zoom.json");
}

// The temporary file of a save of `name` whose process ended before the rename, as each system's
// write_file_atomically names it.
std::string unfinished(const std::string& name)
{
#ifdef _WIN32
    return name + ".tmp-4242-7";
#else
    return name + ".aB3xZ9";
#endif
}

// No real flag is set, only the unfinished temporary of wipe.flag. Were that taken for the flag,
// settings.json would be gone as well.
TEST(FlagFiles, a_start_removes_what_unfinished_saves_left_and_only_that)
{
    auto data = *data_folder();
    write(data / "settings.json", "s");
    for (const char* name : { "settings.json", "accounts.bin", "zoom.json", "wipe.flag", "locked.flag" })
        write(data / unfinished(name), "half");
    // Look-alikes that are not ours: another file's temporary, and wrong shapes of the suffix.
    const std::vector<std::string> kept
        = { unfinished("notes.txt"), "settings.json.aB3xZ", "settings.json.aB3xZ9q", "settings.json.aB-xZ9",
              "settings.json.tmp-", "settings.json.tmp-1-", "settings.json.tmp-x-1", "accounts.bin.bak" };
    // The first name has a valid suffix but a foreign base name. The others miss the shape
    // narrowly: five or seven characters instead of six, a hyphen among the six, or a number
    // missing or not numeric after "tmp-". On Linux "tmp-1-" has the right length, and only its
    // hyphens rule it out.
    for (const auto& name : kept)
        write(data / name, "mine");

    apply_pending_flags();

    EXPECT_EQ(read(data / "settings.json"), "s");
    for (const char* name : { "settings.json", "accounts.bin", "zoom.json", "wipe.flag", "locked.flag" })
        EXPECT_FALSE(fs::exists(data / unfinished(name))) << name;
    for (const auto& name : kept) {
        EXPECT_EQ(read(data / name), "mine") << name;
        fs::remove(data / name);
    }
    fs::remove(data / "settings.json");
}

TEST(FlagFiles, a_wipe_erases_what_unfinished_saves_left)
{
    auto data = *data_folder();
    write(data / "accounts.bin", "a");
    // The temporary can hold the same sessions as accounts.bin, so a wipe that left it would not
    // have removed them.
    write(data / unfinished("accounts.bin"), "a copy of the sessions");

    erase_local_data();

    EXPECT_FALSE(fs::exists(data / "accounts.bin"));
    EXPECT_FALSE(fs::exists(data / unfinished("accounts.bin")));
}

TEST(DiagLog, appends_lines_unchanged_and_creates_the_folder)
{
    // Create::No keeps the path lookup from making the folder, so its presence afterwards is the
    // work of diag_log.
    fs::remove_all(*data_folder(Create::No));
    diag_log("setup: start");
    diag_log("two\nlines");
    EXPECT_EQ(read(*data_folder(Create::No) / "startup.log"), "setup: start\ntwo\nlines\n");
#ifndef _WIN32
    // The mask leaves only the nine permission bits to compare: the folder must be open to its
    // owner alone.
    EXPECT_EQ(fs::status(*data_folder(Create::No)).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
    diag_log_reset();
    EXPECT_FALSE(fs::exists(*data_folder(Create::No) / "startup.log"));
}

TEST(DiagLog, a_long_run_keeps_the_log_under_its_limit_and_the_latest_line)
{
    fs::remove_all(*data_folder(Create::No));
    const std::string line = "mount_mail: start " + std::string(80, 'x');
    const auto log = *data_folder(Create::No) / "startup.log";
    // The line has 98 characters, and the index and newline make it at least 100 bytes. A limit of
    // 49000 would give 1000 rounds and over 100000 bytes, so the log has to be cut on the way.
    for (std::size_t i = 0; i < 2 * kDiagLogLimit / line.size(); ++i) {
        diag_log(line + std::to_string(i));
        // Checked after each line, since the limit must hold throughout the run and not just at
        // its end.
        ASSERT_LE(fs::file_size(log), kDiagLogLimit);
    }
    const std::string last = line + std::to_string(2 * kDiagLogLimit / line.size() - 1) + "\n";
    const std::string text = read(log);
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // cut log opens with the note.
    EXPECT_EQ(text.rfind("log: earlier lines dropped", 0), 0u);
    diag_log_reset();
}
