#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirel::devservice {

inline constexpr int kPowBits = 18;
inline constexpr std::string_view kPowPrefix = "mirel-pow:v1:";
inline constexpr std::size_t kMaxPictureBytes = 1024 * 1024;

// ^[a-z0-9_.-]{3,32}$
bool is_valid_username(std::string_view);
// Exactly 64 lower-case hexadecimal digits.
bool is_login_hash(std::string_view);
// Standard alphabet with "=" fill, no white space; nullopt for anything else.
std::optional<std::string> decode_base64(std::string_view);
// Base64 of a DER SubjectPublicKeyInfo holding an EC key on P-256, and nothing after it.
bool is_p256_spki_base64(std::string_view);
// A 12-byte IV and a ciphertext that at least holds the 16-byte GCM tag.
bool is_wrapped_key(std::string_view ivBase64, std::string_view ciphertextBase64);
// "data:image/jpeg;base64," followed by the Base64 of a JPEG of at most kMaxPictureBytes.
bool is_jpeg_data_url(std::string_view);
// A decimal nonce without sign or leading zeros.
bool is_decimal_nonce(std::string_view);
int leading_zero_bits(const unsigned char* bytes, std::size_t length);
// SHA-256 of kPowPrefix + name + ":" + nonce has at least kPowBits leading zero bits.
bool pow_is_valid(std::string_view username, std::string_view nonce);

std::string to_hex(const unsigned char* bytes, std::size_t length);

} // namespace mirel::devservice
