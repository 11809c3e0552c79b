/*
 * Builds JavaScript source text from C++ values. The two script builders pass each account field
 * through json_quote, so quotes, backslashes or line breaks in a field stay inside its string
 * literal. Both wrap their work in a test of location.origin, so the text has no effect in a
 * document of another origin.
 */
#include "views/Scripts.h"

#include "core/BuildConfig.h"
#include "state/AccountStore.h"

namespace mirel {

std::string json_quote(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    for (char c : text) {
        // Plain char may be signed: a UTF-8 byte such as 0xC3 would then be negative and pass the
        // test for control characters below.
        auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        case '\b':
            quoted += "\\b";
            break;
        case '\t':
            quoted += "\\t";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\f':
            quoted += "\\f";
            break;
        case '\r':
            quoted += "\\r";
            break;
        default:
            if (byte < 0x20) {
                quoted += "\\u00";
                quoted += kHex[byte >> 4];
                quoted += kHex[byte & 0xf];
            } else
                quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

std::string handoff_script(const Account& account)
{
    std::string script = "(function(){try{if(location.origin==='";
    // The origin is inserted between single quotes without escaping, so the configured value must
    // hold no single quote or backslash.
    script += config::kServiceOrigin;
    script += "'){localStorage.setItem('mirel_user',";
    script += json_quote(account.user);
    script += ");sessionStorage.setItem('mirel_private_key',";
    script += json_quote(account.priv_key);
    script += ");sessionStorage.setItem('mirel_public_key',";
    script += json_quote(account.public_key);
    script += ");localStorage.setItem('mirel_encrypted_priv',";
    script += json_quote(account.encrypted_priv);
    script += ");localStorage.removeItem('mirel_pk');}}catch(err){}})();";
    return script;
}

std::string lock_script(const Account& account)
{
    // The object carries the session and the unwrapped key: only the program's own page gets it,
    // whatever else the view might be made to load.
    std::string script = "if(location.origin==='";
    script += config::kAssetScheme;
    script += "://";
    script += config::kAssetHost;
    script += "')window.__MIREL_LOCK__={username:";
    script += json_quote(account.username);
    script += ",user:";
    script += json_quote(account.user);
    script += ",privKey:";
    script += json_quote(account.priv_key);
    script += ",publicKey:";
    script += json_quote(account.public_key);
    script += ",encryptedPriv:";
    script += json_quote(account.encrypted_priv);
    script += "};";
    return script;
}

} // namespace mirel
