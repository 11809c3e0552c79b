#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

namespace mirel {

// The system's text for a Windows error code (GetLastError, a registry call's result), in
// UTF-8 without the trailing line break, or "error <code>" when the system has none.
std::string windows_error_text(unsigned long code);

// UTF-16 and UTF-8 conversions for the wide Windows calls; invalid input converts with the
// replacement character.
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

} // namespace mirel

#endif
