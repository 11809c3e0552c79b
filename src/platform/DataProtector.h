#pragma once

#include <memory>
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

    // The platform's protector: the user's keyring (see SecretServiceProtector.h), or on
    // Windows the user's data protection key (CryptProtectData).
    static std::unique_ptr<DataProtector> create();
};

} // namespace mirel
