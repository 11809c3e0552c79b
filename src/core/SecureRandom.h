#pragma once

#include <cstddef>

namespace mirel {

// Fills the buffer from the system's cryptographic random source (the kernel's getrandom on
// Linux, BCryptGenRandom with the system's preferred generator on Windows). False when the
// source fails; the buffer's content is then unspecified and must not be used.
bool fill_secure_random(void* buffer, std::size_t size);

} // namespace mirel
