#pragma once

#include <string_view>

namespace mirel {

// An open file as the system names it: a descriptor on Linux, a HANDLE on Windows.
#if defined(_WIN32)
using NativeFile = void*;
#else
using NativeFile = int;
#endif

// Writes all of the bytes, going on after partial and interrupted writes. False on the first
// failed write, which may leave part of the bytes written.
bool write_all(NativeFile, std::string_view bytes);

} // namespace mirel
