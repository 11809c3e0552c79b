#include "DetachedChild.h"

#include "core/WindowsError.h"
#include "platform/ProcessHardening.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <string_view>

namespace {

// Exit status 0 when the hardened process still works: a system library loads by name, and the
// policies read back all on (Windows) or all off (wine, whose calls are stubs that keep nothing).
int hardened_child()
{
    mirel::harden_process();
    HMODULE library = LoadLibraryW(L"version.dll");
    if (!library)
        return 1;
    FreeLibrary(library);
    struct Check {
        PROCESS_MITIGATION_POLICY policy;
        DWORD flags;
    };
    int on = 0;
    int off = 0;
    for (auto check : { Check { ProcessExtensionPointDisablePolicy, 0x1 },
             Check { ProcessImageLoadPolicy, 0x7 }, Check { ProcessDynamicCodePolicy, 0x1 } }) {
        DWORD flags = 0;
        if (!GetProcessMitigationPolicy(GetCurrentProcess(), check.policy, &flags, sizeof flags))
            ++off;
        else if ((flags & check.flags) == check.flags)
            ++on;
        else
            ++off;
    }
    return on == 3 || off == 3 ? 0 : 2;
}

} // namespace

// The test executable is also the program that two tests start: with kDetachedChildArgument it
// writes its other arguments, one a line, to the file named first and ends; with
// kHardenedChildArgument it hardens itself and reports.
int main(int argc, char** argv)
{
    if (argc >= 2 && std::string_view(argv[1]) == kHardenedChildArgument)
        return hardened_child();
    if (argc >= 3 && std::string_view(argv[1]) == kDetachedChildArgument) {
        // The arguments as the system split them, in UTF-16 (main's are in the ANSI code page).
        int count = 0;
        wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
        if (!wide || count < 3)
            return 2;
        std::string lines;
        for (int i = 3; i < count; ++i)
            lines += mirel::to_utf8(wide[i]) + "\n";
        // Written beside the file and renamed, so the test never sees half of it.
        std::wstring target = wide[2];
        std::wstring temp = target + L".part";
        LocalFree(wide);
        std::ofstream(std::filesystem::path(temp), std::ios::binary) << lines;
        return MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
