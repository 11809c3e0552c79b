#include "core/LogFile.h"
#include "core/WriteAll.h"

#include <windows.h>

#include <string>

namespace mirel {

bool append_to_log_file(const std::filesystem::path& path, std::string_view bytes, std::size_t limit,
    std::string_view restartNote)
{
    // FILE_APPEND_DATA alone makes every write land at the current end, even when another
    // program writes to the file too. Sharing all three ways lets an editor keep the file open
    // and still lets the next start delete it.
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE file = CreateFileW(
        path.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size {};
    if (GetFileSizeEx(file, &size) && static_cast<unsigned long long>(size.QuadPart) + bytes.size() > limit) {
        // An append-only handle cannot shorten the file, and a handle that may write anywhere
        // would no longer append: a second handle empties it, the first one goes on appending.
        HANDLE emptying = CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, TRUNCATE_EXISTING,
            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (emptying != INVALID_HANDLE_VALUE) {
            CloseHandle(emptying);
            (void)write_all(file, restartNote);
        }
    }
    bool written = write_all(file, bytes);
    CloseHandle(file);
    return written;
}

void write_to_standard_error(std::string_view bytes)
{
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error && error != INVALID_HANDLE_VALUE)
        (void)write_all(error, bytes);
}

void delete_log_file(const std::filesystem::path& path)
{
    // A file that another program holds open (with deletion shared) is only marked for
    // deletion, and its name stays taken until that program closes it: the first line of the
    // new run could not create the log again. Renaming it aside first frees the name at once.
    std::filesystem::path aside = path;
    aside += L".deleted-" + std::to_wstring(GetCurrentProcessId());
    if (MoveFileExW(path.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING))
        DeleteFileW(aside.c_str());
    else
        DeleteFileW(path.c_str());
}

} // namespace mirel
