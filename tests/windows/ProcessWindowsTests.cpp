#include "DetachedChild.h"
#include "core/DataFolders.h"
#include "core/WindowsError.h"
#include "platform/DetachedStart.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace mirel;
namespace fs = std::filesystem;

namespace {

// Runs the test executable with the arguments and waits for its exit status.
DWORD run_self(const std::vector<std::string>& arguments)
{
    auto self = *executable_path();
    std::wstring line = windows_command_line(self, arguments);
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    if (!CreateProcessW(
            self.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return 0xFFFFFFFF;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0xFFFFFFFF;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return status;
}

} // namespace

TEST(WindowsCommandLine, splits_back_into_exactly_the_arguments)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        { "--autostart" },
        { "", "two words", "tab\there" },
        { "say \"hi\"", "\"", "\\\"" },
        { "C:\\folder\\", "trailing\\\\", "a\\\\b\\c", "\\\\server\\share\\" },
        { "Ümlaut ✓", "%PATH%", "^&|<>" },
    };
    const fs::path program = L"C:\\Program Files\\Mirel Mail\\mirel.exe";
    for (const auto& arguments : cases) {
        std::wstring line = windows_command_line(program, arguments);
        int count = 0;
        wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
        ASSERT_TRUE(split);
        std::vector<std::string> back;
        for (int i = 1; i < count; ++i)
            back.push_back(to_utf8(split[i]));
        EXPECT_EQ(std::wstring(split[0]), program.wstring());
        LocalFree(split);
        EXPECT_EQ(back, arguments) << to_utf8(line);
    }
}

TEST(WindowsDetachedStart, the_started_program_runs_on_its_own_with_exactly_its_arguments)
{
    auto report = *data_folder() / "detached-report.txt";
    fs::remove(report);
    const std::vector<std::string> arguments = { "two words", "say \"hi\"", "C:\\folder\\", "Ümlaut" };
    std::vector<std::string> all = { kDetachedChildArgument, report.string() };
    all.insert(all.end(), arguments.begin(), arguments.end());
    ASSERT_FALSE(start_detached(*executable_path(), all).is_error());

    // start_detached does not wait; the test waits for the child's report (the test's own
    // timeout bounds a child that never writes).
    while (!fs::exists(report))
        Sleep(20);
    std::stringstream content;
    content << std::ifstream(report, std::ios::binary).rdbuf();
    EXPECT_EQ(content.str(), "two words\nsay \"hi\"\nC:\\folder\\\nÜmlaut\n");
    fs::remove(report);
}

TEST(WindowsDetachedStart, a_missing_program_is_an_error_that_names_it)
{
    auto missing = *data_folder() / "uninstall.exe";
    auto result = start_detached(missing, {});
    ASSERT_TRUE(result.is_error());
    EXPECT_NE(result.error().message.find(missing.string()), std::string::npos) << result.error().message;
}

// The hardening runs in a child of its own, so that its policies do not reach the other tests.
// The child hardens itself and then loads a system library by name, which the restricted search
// path must still find. Wine accepts SetDefaultDllDirectories but only stubs the mitigation
// policies (they read back as off, and executable memory can still be made): that the policies
// take effect, in this order and with 4-byte flag words, only real Windows can show; the child
// checks it wherever the system reads them back.
TEST(WindowsProcessHardening, hardening_does_not_fail_its_caller_and_system_libraries_still_load)
{
    EXPECT_EQ(run_self({ kHardenedChildArgument }), 0u);
}
