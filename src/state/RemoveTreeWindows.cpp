#include "state/RemoveTree.h"

#include <windows.h>

#include <string>

namespace mirel {

namespace {

    // The C++ library's remove_all cannot be used here: on Windows it looks at entries through
    // links, so it would descend into a linked folder and empty the link's target.
    void remove_entry(const std::wstring& path, DWORD attributes)
    {
        // A read-only file or folder refuses deletion until the attribute is cleared.
        if (attributes & FILE_ATTRIBUTE_READONLY)
            SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
        if (folder && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            WIN32_FIND_DATAW entry;
            HANDLE search = FindFirstFileExW(
                (path + L"\\*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
            if (search != INVALID_HANDLE_VALUE) {
                do {
                    std::wstring name = entry.cFileName;
                    if (name != L"." && name != L"..")
                        remove_entry(path + L"\\" + name, entry.dwFileAttributes);
                } while (FindNextFileW(search, &entry));
                FindClose(search);
            }
        }
        // A link to a folder (a symbolic link or a junction) is itself a folder entry and goes
        // with RemoveDirectoryW, which removes the link and leaves its target alone.
        if (folder)
            RemoveDirectoryW(path.c_str());
        else
            DeleteFileW(path.c_str());
    }

} // namespace

void remove_tree(const std::filesystem::path& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    std::wstring native = path.wstring();
    while (native.size() > 3 && (native.back() == L'\\' || native.back() == L'/'))
        native.pop_back();
    remove_entry(native, attributes);
}

} // namespace mirel
