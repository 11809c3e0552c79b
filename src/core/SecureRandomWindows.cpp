#include "core/SecureRandom.h"

#include <windows.h>

#include <bcrypt.h>

namespace mirel {

bool fill_secure_random(void* buffer, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        ULONG chunk = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
        // No algorithm handle: the system's preferred generator, which needs no set-up.
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        bytes += chunk;
        size -= chunk;
    }
    return true;
}

} // namespace mirel
