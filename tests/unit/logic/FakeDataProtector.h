#pragma once

#include "platform/DataProtector.h"

namespace mirel::testing {

// A reversible stand-in for the keyring: the blob is "FAKE" and the plaintext with every byte
// inverted, so a saved file is never readable JSON. Either direction can be made to fail.
class FakeDataProtector final : public DataProtector {
public:
    bool protectFails { false };
    bool unprotectFails { false };
    int protectCalls { 0 };
    int unprotectCalls { 0 };

    std::optional<std::string> protect_bytes(std::string_view plaintext) override
    {
        ++protectCalls;
        if (protectFails)
            return std::nullopt;
        std::string blob = "FAKE";
        for (char c : plaintext)
            blob += static_cast<char>(~c);
        return blob;
    }

    std::optional<std::string> unprotect_bytes(std::string_view blob) override
    {
        ++unprotectCalls;
        if (unprotectFails || !blob.starts_with("FAKE"))
            return std::nullopt;
        std::string plaintext;
        for (char c : blob.substr(4))
            plaintext += static_cast<char>(~c);
        return plaintext;
    }
};

} // namespace mirel::testing
