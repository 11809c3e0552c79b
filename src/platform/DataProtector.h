#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirel {

// Turns bytes into an opaque blob that only the same local user can turn back, and back again.
// Implementations never ask the user anything; when they cannot work they fail, and the caller
// then saves nothing.
class DataProtector {
public:
    virtual ~DataProtector() = default;
    virtual std::optional<std::string> protect_bytes(std::string_view plaintext) = 0;
    virtual std::optional<std::string> unprotect_bytes(std::string_view blob) = 0;
};

// The keyring-backed protector shared by the whole process (see SecretServiceProtector.h).
DataProtector& default_data_protector();

} // namespace mirel
