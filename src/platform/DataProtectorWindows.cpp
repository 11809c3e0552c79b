#include "platform/DataProtector.h"

#include <windows.h>

#include <dpapi.h>

namespace mirel {

namespace {

    // Windows data protection with the user's own key: a blob opens only for the same user (on
    // the same machine, or wherever the user's roaming key follows). The system allocates the
    // output; it is copied and released at once with LocalFree.
    class DpapiProtector final : public DataProtector {
    public:
        std::optional<std::string> protect_bytes(std::string_view plaintext) override
        {
            DATA_BLOB in = as_blob(plaintext);
            DATA_BLOB out {};
            // No description, no extra entropy, no prompt, flags 0 (no user interface can appear
            // without CRYPTPROTECT_PROMPT_ON_* in a prompt structure).
            if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out))
                return std::nullopt;
            return take(out);
        }

        std::optional<std::string> unprotect_bytes(std::string_view blob) override
        {
            DATA_BLOB in = as_blob(blob);
            DATA_BLOB out {};
            if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out))
                return std::nullopt;
            return take(out);
        }

    private:
        static DATA_BLOB as_blob(std::string_view bytes)
        {
            // The calls only read the input; the cast serves their C signature.
            return DATA_BLOB { static_cast<DWORD>(bytes.size()),
                reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())) };
        }

        static std::string take(DATA_BLOB& out)
        {
            std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
            // The plaintext's system copy is wiped before it is released.
            SecureZeroMemory(out.pbData, out.cbData);
            LocalFree(out.pbData);
            return bytes;
        }
    };

} // namespace

std::unique_ptr<DataProtector> DataProtector::create() { return std::make_unique<DpapiProtector>(); }

} // namespace mirel
