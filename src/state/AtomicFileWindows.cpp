#include "state/AtomicFile.h"

#include "core/WindowsError.h"
#include "core/WriteAll.h"

#include <windows.h>

#include <atomic>

namespace mirel {

namespace {

    Error system_error(const char* what, const std::filesystem::path& path, DWORD code)
    {
        return Error::from(std::string(what) + " " + path.string() + ": " + windows_error_text(code));
    }

    // "<name>.tmp-<process id>-<counter>" beside the file being replaced.
    constexpr std::string_view kTemporaryMarker = ".tmp-";

    // A name beside the file that no other writer of this or another process picks.
    std::filesystem::path temporary_beside(const std::filesystem::path& path)
    {
        static std::atomic<unsigned> s_counter { 0 };
        std::filesystem::path temp = path;
        temp += std::wstring(kTemporaryMarker.begin(), kTemporaryMarker.end())
            + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++s_counter);
        return temp;
    }

} // namespace

bool is_unfinished_write(std::string_view entry, std::string_view name)
{
    if (!entry.starts_with(name) || !entry.substr(name.size()).starts_with(kTemporaryMarker))
        return false;
    const std::string_view numbers = entry.substr(name.size() + kTemporaryMarker.size());
    const auto dash = numbers.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == numbers.size())
        return false;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i != dash && (numbers[i] < '0' || numbers[i] > '9'))
            return false;
    }
    return true;
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes)
{
    auto temp = temporary_beside(path);
    // Written through to the disk, and shared with nobody until it replaces the file.
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return system_error("cannot create a file beside", path, GetLastError());
    // The first failure's code names the cause; later cleanup calls may change it.
    bool ok = write_all(file, bytes) && FlushFileBuffers(file);
    DWORD failure = ok ? 0 : GetLastError();
    if (!CloseHandle(file) && ok) {
        ok = false;
        failure = GetLastError();
    }
    if (ok) {
        // ReplaceFileW swaps the new content in under the old name in one step and keeps the old
        // file's attributes, also while a reader that shares deletion holds the old file; it
        // needs an existing file. MoveFileExW covers the first write (and a file deleted
        // meanwhile), written through so that the rename itself is durable.
        ok = ReplaceFileW(path.c_str(), temp.c_str(), nullptr,
            REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr);
        if (!ok && GetLastError() == ERROR_FILE_NOT_FOUND)
            ok = MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        if (!ok)
            failure = GetLastError();
    }
    if (!ok) {
        Error error = system_error("cannot replace", path, failure);
        DeleteFileW(temp.c_str());
        return error;
    }
    return {};
}

Result<std::string> read_whole_file(const std::filesystem::path& path)
{
    // Shared every way, so that reading never stands in the way of a replacement or a wipe.
    HANDLE file
        = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return system_error("cannot open", path, GetLastError());
    std::string content;
    char buffer[16384];
    while (true) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            Error error = system_error("cannot read", path, GetLastError());
            CloseHandle(file);
            return error;
        }
        if (got == 0)
            break;
        content.append(buffer, got);
    }
    CloseHandle(file);
    return content;
}

} // namespace mirel
