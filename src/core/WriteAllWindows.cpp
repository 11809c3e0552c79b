/*
 * Writes in chunks of at most 256 MiB, advancing by the count each call reports.
 */
#include "core/WriteAll.h"

#include <windows.h>

namespace mirel {

bool write_all(NativeFile file, std::string_view bytes)
{
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit count.
        DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        // Success with zero bytes counts as failure, or the loop might never end.
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0)
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

} // namespace mirel
