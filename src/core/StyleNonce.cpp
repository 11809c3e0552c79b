/*
 * Formats 64 random bits as one to twenty decimal digits, without leading zeros.
 */
#include "core/StyleNonce.h"

#include "core/SecureRandom.h"

#include <cstdint>

namespace mirel {

std::optional<std::string> fresh_style_nonce()
{
    std::uint64_t value = 0;
    if (!fill_secure_random(&value, sizeof value))
        return std::nullopt;
    return std::to_string(value);
}

} // namespace mirel
