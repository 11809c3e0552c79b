/*
 * Pins the exact text of the scripts that carry account data into a page. String quoting is tested
 * on its own first, because account values appear in both scripts as double-quoted literals; the
 * scripts are then compared mostly as whole strings, so a changed key, order or escape fails.
 */
#include "core/BuildConfig.h"
#include "state/AccountStore.h"
#include "views/Scripts.h"

#include <gtest/gtest.h>

namespace mirel {
namespace {

    TEST(JsonQuote, EscapesOnlyQuotesBackslashesAndControlCharacters)
    {
        struct Case {
            const char* what;
            std::string input;
            std::string expected;
        };
        // The control characters are given with a length of 4, since the zero byte in front would
        // otherwise end the string at once.
        const Case cases[] = {
            { "empty", "", R"("")" },
            { "plain", "alice", R"("alice")" },
            { "quotation mark and reverse solidus", R"(a"b\c)", R"("a\"b\\c")" },
            { "short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")" },
            { "other controls as \\u00xx in lower case", std::string("\x00\x01\x0b\x1f", 4),
                R"("\u0000\u0001\u000b\u001f")" },
            { "solidus and apostrophe unchanged", "</script>'x'", R"("</script>'x'")" },
            { "delete is not a control here", "\x7f", "\"\x7f\"" },
            { "non-ASCII unchanged", "Zoë 日本 😀", "\"Zoë 日本 😀\"" },
            { "line and paragraph separators unchanged", "a\u2028b\u2029c", "\"a\u2028b\u2029c\"" },
        };
        for (const auto& c : cases)
            EXPECT_EQ(json_quote(c.input), c.expected) << c.what;
    }

    TEST(HandoffScript, MatchesTheExactText)
    {
        // One backslash in the user record becomes two in the script, and this literal writes them
        // as four. The username field, "alice", does not appear in the script.
        std::string expected = std::string("(function(){try{if(location.origin==='") + config::kServiceOrigin
            + "'){localStorage.setItem('mirel_user',\"{\\\"username\\\":\\\"al\\\\ice\\\"}\\n\");"
              "sessionStorage.setItem('mirel_private_key',\"PRIV\");"
              "sessionStorage.setItem('mirel_public_key',\"pub\u2028\");"
              "localStorage.setItem('mirel_encrypted_priv',\"{\\\"iv\\\":\\\"x\\\"}\");"
              "localStorage.removeItem('mirel_pk');}}catch(err){}})();";
        EXPECT_EQ(handoff_script(Account {
                      "alice", "{\"username\":\"al\\ice\"}\n", "PRIV", "pub\u2028", "{\"iv\":\"x\"}" }),
            expected);
    }

    TEST(HandoffScript, EmptyValuesStayEmptyStrings)
    {
        // The calls are still made for empty values, so an older value under the same key is
        // overwritten.
        std::string script = handoff_script(Account {});
        EXPECT_NE(script.find("setItem('mirel_user',\"\");"), std::string::npos);
        EXPECT_NE(script.find("setItem('mirel_encrypted_priv',\"\");"), std::string::npos);
    }

    TEST(LockScript, MatchesTheExactText)
    {
        Account account { "bob", "{\"username\":\"bob\"}", "p\"k", "pub\\",
            "{\"iv\":\"1\",\"ciphertext\":\"2\"}" };
        // All five account fields are set, and only on the local origin.
        EXPECT_EQ(lock_script(account),
            "if(location.origin==='mirel://"
            "app')window.__MIREL_LOCK__={username:\"bob\",user:\"{\\\"username\\\":\\\"bob\\\"}\","
            "privKey:\"p\\\"k\",publicKey:\"pub\\\\\","
            "encryptedPriv:\"{\\\"iv\\\":\\\"1\\\",\\\"ciphertext\\\":\\\"2\\\"}\"};");
    }

} // namespace
} // namespace mirel
