#pragma once

#include "platform/DataProtector.h"

#include <mutex>
#include <string>

namespace mirel {

// Data protection with a random 256-bit key that lives only in the user's Secret Service keyring
// (libsecret), in an item of the schema named after the application identifier.
//
// Blob layout, version 1:
//   byte 0        the version, 0x01
//   bytes 1..24   a random nonce
//   bytes 25..    XChaCha20-Poly1305 (IETF) ciphertext of the plaintext with its 16-byte tag;
//                 the version byte is the associated data.
//
// The key is created on the first protect_bytes when the keyring holds none; unprotect_bytes never
// creates one. Once read, the key stays in guarded memory (sodium_malloc) for the life of this
// object, so the keyring is asked once per run, and is wiped when the object ends. The keyring is
// never asked to unlock or create a collection, so no prompt can appear: a locked or missing
// default collection, an unreachable Secret Service or no session bus at all make both operations
// fail. A call that the keyring does not answer within a few seconds fails; the next call asks
// again.
class SecretServiceProtector final : public DataProtector {
public:
    // Items are told apart by keyName, so a second name stands for an unrelated key.
    explicit SecretServiceProtector(std::string keyName = "data-protection");
    ~SecretServiceProtector() override;

    SecretServiceProtector(const SecretServiceProtector&) = delete;
    SecretServiceProtector& operator=(const SecretServiceProtector&) = delete;

    std::optional<std::string> protect_bytes(std::string_view plaintext) override;
    std::optional<std::string> unprotect_bytes(std::string_view blob) override;

private:
    enum class CreateKey { No, Yes };
    bool ensure_key(CreateKey);

    std::mutex m_lock;
    std::string m_keyName;
    unsigned char* m_key { nullptr };
};

} // namespace mirel
