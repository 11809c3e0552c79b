/*
 * Decides whether values sent by clients have the exact form the service accepts, and turns raw
 * bytes into hexadecimal text. The functions share no state and can be called in any order. The
 * two key checks and the picture check decode their Base64 first and then judge the decoded bytes,
 * while the proof of work combines the nonce check, SHA-256 and a count of zero bits. A refusal is
 * a bare false or nullopt, so the caller has to word the error.
 */
#include "Checks.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <array>
#include <memory>

namespace mirel::devservice {

bool is_valid_username(std::string_view name)
{
    if (name.size() < 3 || name.size() > 32)
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

bool is_login_hash(std::string_view text)
{
    if (text.size() != 64)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

static int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Packs each group of four characters into a 24-bit number and emits its top three, two or one
// bytes, depending on the fill. For "TWE=" the values 19, 22, 4 and 0 make 0x4d6100, and one fill
// character leaves the two bytes "Ma". Empty text gives an empty string, not nullopt, so callers
// that need content must check the size.
std::optional<std::string> decode_base64(std::string_view text)
{
    if (text.size() % 4)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int j = 0; j < 4; ++j) {
            char c = text[i + j];
            if (c == '=' && last && j >= 2) {
                v[j] = 0;
                ++padding;
                continue;
            }
            // Fill may only appear at the very end: "x=y=" and "=" in the middle are refused.
            if (padding || (v[j] = base64_value(c)) < 0)
                return std::nullopt;
        }
        std::uint32_t triple = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<char>((triple >> 16) & 0xff));
        if (padding < 2)
            out.push_back(static_cast<char>((triple >> 8) & 0xff));
        if (padding < 1)
            out.push_back(static_cast<char>(triple & 0xff));
    }
    return out;
}

bool is_p256_spki_base64(std::string_view text)
{
    auto der = decode_base64(text);
    if (!der || der->empty())
        return false;
    // d2i_PUBKEY moves cursor past what it parsed, so comparing it with end afterwards refuses
    // extra bytes behind a well-formed key.
    auto* cursor = reinterpret_cast<const unsigned char*>(der->data());
    const unsigned char* end = cursor + der->size();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der->size())), EVP_PKEY_free);
    if (!key || cursor != end)
        return false;
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC)
        return false;
    char group[64] = {};
    std::size_t groupLength = 0;
    if (!EVP_PKEY_get_group_name(key.get(), group, sizeof(group), &groupLength))
        return false;
    // OpenSSL's name for P-256. A key on another curve, such as secp384r1, gets this far and fails
    // here.
    return std::string_view(group, groupLength) == "prime256v1";
}

bool is_wrapped_key(std::string_view ivBase64, std::string_view ciphertextBase64)
{
    auto iv = decode_base64(ivBase64);
    auto ciphertext = decode_base64(ciphertextBase64);
    // The ciphertext must be longer than the tag alone: 16 decoded bytes are refused, 17 pass.
    return iv && iv->size() == 12 && ciphertext && ciphertext->size() > 16;
}

bool is_jpeg_data_url(std::string_view text)
{
    constexpr std::string_view prefix = "data:image/jpeg;base64,";
    if (!text.starts_with(prefix))
        return false;
    std::string_view payload = text.substr(prefix.size());
    // Cheap size bound before decoding anything.
    if (payload.size() > (kMaxPictureBytes + 2) / 3 * 4)
        return false;
    auto bytes = decode_base64(payload);
    // The bound above is rounded up to whole groups: 1398104 characters can decode to 1048578
    // bytes, two over the limit, so the true size is tested again. The minimum of four keeps the
    // reads of b[0] to b[2] in range.
    if (!bytes || bytes->size() < 4 || bytes->size() > kMaxPictureBytes)
        return false;
    auto* b = reinterpret_cast<const unsigned char*>(bytes->data());
    return b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff;
}

bool is_decimal_nonce(std::string_view text)
{
    if (text.empty() || text.size() > 20)
        return false;
    // "0" passes but "007" does not, so a number has just one accepted spelling.
    if (text.size() > 1 && text[0] == '0')
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Counts from the most significant bit of the first byte. The bytes 00 00 3f give 8 + 8 + 2 = 18,
// which just meets kPowBits.
int leading_zero_bits(const unsigned char* bytes, std::size_t length)
{
    int bits = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (!bytes[i]) {
            bits += 8;
            continue;
        }
        for (unsigned mask = 0x80; mask && !(bytes[i] & mask); mask >>= 1)
            ++bits;
        break;
    }
    return bits;
}

// Hashes the nonce as text and never converts it to a number, so its size cannot overflow. The
// name is not checked here; registerAccount validates it first, and a valid name holds no ":" that
// could blur the border with the nonce.
bool pow_is_valid(std::string_view username, std::string_view nonce)
{
    if (!is_decimal_nonce(nonce))
        return false;
    std::string message;
    message.append(kPowPrefix).append(username).append(":").append(nonce);
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest;
    SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data());
    return leading_zero_bits(digest.data(), digest.size()) >= kPowBits;
}

std::string to_hex(const unsigned char* bytes, std::size_t length)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

} // namespace mirel::devservice
