#include "platform/DetachedStart.h"

#include "core/WindowsError.h"

#include <windows.h>

namespace mirel {

static void append_quoted(std::wstring& line, const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count literally unless a quote follows them; then each is doubled and the
        // quote escaped.
        if (c == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    // Before the closing quote every backslash is doubled, or the quote would be escaped.
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring windows_command_line(
    const std::filesystem::path& program, const std::vector<std::string>& arguments)
{
    // The program name is split by other rules (no escapes): it is always quoted, and a path
    // cannot hold a quote.
    std::wstring line = L"\"" + program.wstring() + L"\"";
    for (const auto& argument : arguments) {
        line += L' ';
        append_quoted(line, to_wide(argument));
    }
    return line;
}

Result<void> start_detached(const std::filesystem::path& program, const std::vector<std::string>& arguments)
{
    std::wstring line = windows_command_line(program, arguments);
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    // The program's path is given on its own, so the system never searches for the first word of
    // the command line. No handles are inherited; the new process gets no console of ours and
    // its own process group, so it outlives this process and its console's signals.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
            DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
            &startup, &process))
        return Error::from("cannot start " + program.string() + ": " + windows_error_text(GetLastError()));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

} // namespace mirel
