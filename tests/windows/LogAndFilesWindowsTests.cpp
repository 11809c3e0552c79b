#include "core/DataFolders.h"
#include "core/DiagLog.h"
#include "state/AtomicFile.h"
#include "state/RemoveTree.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace mirel;
namespace fs = std::filesystem;

namespace {

// Another program's handle on a file: an editor or log viewer (sharing every way) or one that
// shares only reading, as most programs do.
class Holder {
public:
    Holder(const fs::path& path, DWORD sharing)
        : m_file(CreateFileW(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, 0, nullptr))
    {
    }
    ~Holder()
    {
        if (m_file != INVALID_HANDLE_VALUE)
            CloseHandle(m_file);
    }
    bool open() const { return m_file != INVALID_HANDLE_VALUE; }
    // Everything from the start of the file, through the held handle.
    std::string read_all()
    {
        SetFilePointer(m_file, 0, nullptr, FILE_BEGIN);
        std::string content;
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(m_file, buffer, sizeof buffer, &got, nullptr) && got > 0)
            content.append(buffer, got);
        return content;
    }

private:
    HANDLE m_file;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string read(const fs::path& path)
{
    std::stringstream content;
    content << std::ifstream(path, std::ios::binary).rdbuf();
    return content.str();
}

// An empty folder of its own, for a test that looks at what is left beside its file.
fs::path fresh_folder()
{
    auto folder = *data_folder() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Our own temporary files beside the file. (A failed ReplaceFileW may leave a backup of its own
// under a name the system picks; wine does.)
std::vector<fs::path> leftovers_beside(const fs::path& path)
{
    std::vector<fs::path> others;
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
        if (entry.path().filename().wstring().starts_with(path.filename().wstring() + L"."))
            others.push_back(entry.path());
    }
    return others;
}

} // namespace

TEST(WindowsDiagLog, a_viewer_holding_the_log_sees_every_line_and_the_next_start_still_deletes_it)
{
    auto log = *data_folder() / kStartupLogFile;
    diag_log_reset();
    diag_log("setup: start");
    {
        Holder viewer(log, kShareAll);
        ASSERT_TRUE(viewer.open());
        diag_log("mount_splash: start");
        EXPECT_EQ(viewer.read_all(), "setup: start\nmount_splash: start\n");

        // The next start's reset while the viewer still holds the old file.
        diag_log_reset();
        diag_log("setup: start");
        EXPECT_EQ(read(log), "setup: start\n");
    }
    EXPECT_EQ(read(log), "setup: start\n");
    diag_log_reset();
    EXPECT_FALSE(fs::exists(log));
    EXPECT_TRUE(leftovers_beside(log).empty());
}

// A program that holds the log without sharing deletion: the reset fails and the new run appends
// to the old text, as documented; lines are never lost while the file can be opened.
TEST(WindowsDiagLog, a_log_held_without_delete_sharing_keeps_the_old_text_and_gets_the_new_lines)
{
    auto log = *data_folder() / kStartupLogFile;
    diag_log_reset();
    diag_log("old run");
    {
        Holder reader(log, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_TRUE(reader.open());
        diag_log_reset();
        diag_log("setup: start");
        EXPECT_EQ(reader.read_all(), "old run\nsetup: start\n");
    }
    diag_log_reset();
}

TEST(
    WindowsAtomicFile, replaces_under_a_reader_that_shares_deletion_and_fails_cleanly_under_one_that_does_not)
{
    auto path = fresh_folder() / "replace-test.json";
    ASSERT_FALSE(write_file_atomically(path, "first").is_error());
    {
        // read_whole_file itself holds files this way.
        Holder reader(path, kShareAll);
        ASSERT_TRUE(reader.open());
        ASSERT_FALSE(write_file_atomically(path, "second").is_error());
        EXPECT_EQ(reader.read_all(), "first");
        EXPECT_EQ(read_whole_file(path).value(), "second");
    }
    {
        // Windows refuses to replace a file whose holder does not share deletion; the old content
        // stays whole and nothing is left beside it.
        Holder reader(path, FILE_SHARE_READ);
        ASSERT_TRUE(reader.open());
        auto result = write_file_atomically(path, "third");
        ASSERT_TRUE(result.is_error());
        EXPECT_NE(result.error().message.find("cannot replace"), std::string::npos) << result.error().message;
        EXPECT_EQ(reader.read_all(), "second");
    }
    EXPECT_EQ(read_whole_file(path).value(), "second");
    for (const auto& left : leftovers_beside(path))
        ADD_FAILURE() << "left beside the file: " << left;
    fs::remove(path);
}

TEST(WindowsAtomicFile, creates_a_missing_file_and_reports_a_missing_one_when_reading)
{
    auto path = fresh_folder() / "new-file.bin";
    auto missing = read_whole_file(path);
    ASSERT_TRUE(missing.is_error());
    EXPECT_NE(missing.error().message.find("cannot open"), std::string::npos);
    const std::string bytes("\0\r\n\x1A end", 8);
    ASSERT_FALSE(write_file_atomically(path, bytes).is_error());
    EXPECT_EQ(read_whole_file(path).value(), bytes);
    EXPECT_TRUE(leftovers_beside(path).empty());
    fs::remove(path);
}

// Wine implements symbolic links only in part; where it cannot make one the link case is
// skipped. Real Windows shows the case for symbolic links and junctions alike.
TEST(WindowsRemoveTree, removes_links_as_links_and_read_only_files)
{
    auto root = *local_data_folder();
    auto outside = fs::temp_directory_path() / ("mirel-link-target-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(outside);
    std::ofstream(outside / "precious") << "keep";
    fs::create_directories(root / "profile" / "deep");
    std::ofstream(root / "profile" / "deep" / "cookies") << "c";
    auto readOnly = root / "profile" / "read-only";
    std::ofstream(readOnly) << "r";
    SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY);
    bool linked = CreateSymbolicLinkW((root / "link").c_str(), outside.c_str(),
        SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);

    remove_tree(root);

    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(read(outside / "precious"), "keep");
    remove_tree(outside);
    if (!linked)
        GTEST_SKIP() << "this system made no symbolic link; the rest of the tree went";
}
