/*
 * Checks how build_content_security_policy merges a page's nonces and hashes into a policy. Nonces
 * go to style-src and hashes to script-src, each after the sources already there, and the other
 * directives keep their text and place. Results are compared as whole strings, so order and
 * spacing count as well.
 */
#include "core/ContentSecurityPolicy.h"

#include <gtest/gtest.h>

using namespace mirel;

TEST(ContentSecurityPolicy, configured_policy_is_the_documented_text)
{
    EXPECT_EQ(kConfiguredContentSecurityPolicy,
        "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self'; "
        "script-src 'self'; connect-src 'self'; frame-ancestors 'none'");
}

TEST(ContentSecurityPolicy, pages_get_their_nonces_and_hashes)
{
    // The additions are listed as style nonces, script file hashes and inline script hashes.
    // Nonces are given bare and come out as 'nonce-…', while hashes already carry their quotes and
    // are copied as they are. The long nonce is the largest unsigned 64-bit number, so it must
    // pass through as text without loss.
    struct Case {
        const char* what;
        PolicyAdditions additions;
        const char* expected;
    } cases[] = {
        { "splash page: one style nonce and the two file hashes",
            { { "123" }, { "'sha256-A='", "'sha256-B='" }, {} },
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline' 'nonce-123'; "
            "font-src 'self'; script-src 'self' 'sha256-A=' 'sha256-B='; connect-src 'self'; "
            "frame-ancestors 'none'" },
        { "sign-in page: style-src untouched, file hashes then the inline hash",
            { {}, { "'sha256-A='", "'sha256-B='" }, { "'sha256-C='" } },
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self'; "
            "script-src 'self' 'sha256-A=' 'sha256-B=' 'sha256-C='; connect-src 'self'; frame-ancestors "
            "'none'" },
        { "several nonces keep page order", { { "18446744073709551615", "7" }, {}, {} },
            "default-src 'self'; img-src 'self' data:; "
            "style-src 'self' 'unsafe-inline' 'nonce-18446744073709551615' 'nonce-7'; font-src 'self'; "
            "script-src 'self'; connect-src 'self'; frame-ancestors 'none'" },
        { "nothing to add leaves the configured policy as written", {},
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self'; "
            "script-src 'self'; connect-src 'self'; frame-ancestors 'none'" },
    };
    for (auto& c : cases)
        EXPECT_EQ(build_content_security_policy(kConfiguredContentSecurityPolicy, c.additions), c.expected)
            << c.what;
}

TEST(ContentSecurityPolicy, self_is_added_once_and_missing_directives_are_appended)
{
    PolicyAdditions additions { { "1" }, { "'sha256-A='" }, {} };
    // The input is untidy on purpose: the run of spaces shrinks to one and the empty directive
    // between the semicolons disappears. style-src lacks 'self' and gets it ahead of the nonce.
    // script-src does not exist, so it is appended with 'self' and the hash, while default-src
    // keeps its 'none'.
    EXPECT_EQ(build_content_security_policy("style-src   'unsafe-inline' ;;default-src 'none'", additions),
        "style-src 'unsafe-inline' 'self' 'nonce-1'; default-src 'none'; script-src 'self' 'sha256-A='");
}
