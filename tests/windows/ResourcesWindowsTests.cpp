/*
 * Reads the icon group, version information and manifest out of the running test executable and
 * compares them with fixed expectations. The icon and manifest tests fetch raw resource bytes
 * through resource_text, while the version test opens the executable's file by path and queries
 * the block it gets. The icon and manifest tests then also ask the system itself, to show that it
 * accepts what the bytes say.
 */
#include "core/BuildConfig.h"
#include "core/DataFolders.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

// This test executable carries the program's resources (cmake/windows/mirel.rc.in), read back
// here as the system reads them.

namespace {

#pragma pack(push, 2)
// The two-byte packing matters: an entry is 14 bytes in the resource, but default alignment would
// pad it to 16 and every entry after the first would be misread.
struct IconDirectoryEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytes;
    // In a resource group this is the number of the RT_ICON resource with the image, where an .ico
    // file has a file offset.
    WORD id;
};
struct IconDirectory {
    WORD reserved;
    WORD type;
    WORD count;
    // Names the first entry; count says how many follow one another. Six entries take 6 + 6 * 14 =
    // 90 bytes.
    IconDirectoryEntry entries[1];
};
#pragma pack(pop)

// Takes the type before the name, the reverse of FindResourceW. A missing resource gives an empty
// string. The bytes are copied with their size, so embedded zeros survive.
std::string resource_text(LPCWSTR type, LPCWSTR name)
{
    HRSRC found = FindResourceW(nullptr, name, type);
    if (!found)
        return {};
    auto* data = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
    return std::string(data, SizeofResource(nullptr, found));
}

std::wstring version_string(const std::vector<BYTE>& info, const wchar_t* name)
{
    void* value = nullptr;
    UINT length = 0;
    // The block is named by language 0409 and code page 04B0 in hex; strings under another
    // translation are not found.
    std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0)
        return {};
    // The length counts the terminator: "1.0.0" is reported as 6 characters and 5 are kept.
    return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

} // namespace

TEST(WindowsResources, the_icon_group_32512_holds_the_six_sizes)
{
    auto group = resource_text(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
    ASSERT_GE(group.size(), sizeof(IconDirectory));
    const auto* directory = reinterpret_cast<const IconDirectory*>(group.data());
    ASSERT_EQ(directory->count, 6);
    std::vector<int> sizes;
    for (int i = 0; i < directory->count; ++i) {
        // 0 stands for 256 pixels.
        int width = directory->entries[i].width ? directory->entries[i].width : 256;
        EXPECT_EQ(width, directory->entries[i].height ? directory->entries[i].height : 256);
        // A directory entry is only useful if the image it points to is in the executable as well.
        EXPECT_TRUE(FindResourceW(nullptr, MAKEINTRESOURCEW(directory->entries[i].id), RT_ICON));
        sizes.push_back(width);
    }
    EXPECT_EQ(sizes, (std::vector<int> { 16, 24, 32, 48, 64, 256 }));
    // The system finds it as the application's icon, at a size it picks from the group.
    HICON icon = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512), IMAGE_ICON, 48, 48, 0));
    EXPECT_TRUE(icon);
    // Loaded without LR_SHARED, so the icon belongs to the test.
    DestroyIcon(icon);
}

TEST(WindowsResources, version_information_names_the_product_and_its_version)
{
    std::wstring self = mirel::executable_path()->wstring();
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(self.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(self.c_str(), 0, size, info.data()));
    // Will point into info, so it is valid only as long as that buffer.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // The high word is the major number and the low word the minor: MAKELONG(0, 1) is 0x00010000,
    // version 1.0. The LS half holds the last two parts, both 0.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(version_string(info, L"ProductVersion"), L"1.0.0");
    EXPECT_EQ(version_string(info, L"FileVersion"), L"1.0.0.0");
    EXPECT_EQ(version_string(info, L"ProductName"), L"Mirel Mail");
    EXPECT_EQ(version_string(info, L"FileDescription"), L"Mirel Mail");
}

TEST(WindowsResources, the_manifest_selects_version_6_of_the_common_controls)
{
    auto manifest = resource_text(RT_MANIFEST, MAKEINTRESOURCEW(1));
    EXPECT_NE(
        manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos)
        << manifest;
    // The system activates it at start: the process's activation context redirects the common
    // controls to the side-by-side version 6. (Which version a loaded copy then reports is the
    // system's: wine's version 6 still answers 5 from DllGetVersion.)
    ACTCTX_SECTION_KEYED_DATA data {};
    // The call needs the structure's size filled in beforehand.
    data.cbSize = sizeof data;
    EXPECT_TRUE(FindActCtxSectionStringW(
        0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION, L"comctl32.dll", &data));
}
