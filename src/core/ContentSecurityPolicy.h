#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirel {

// The policy configured for the local pages. Each HTML response gets it extended with its own
// style nonces and the bundle's script hashes (build_content_security_policy).
inline constexpr std::string_view kConfiguredContentSecurityPolicy
    = "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self'; "
      "script-src 'self'; connect-src 'self'; frame-ancestors 'none'";

// What one response adds to the configured policy. Nonces are the bare decimal digits; hashes
// are complete hash sources such as 'sha256-...='.
struct PolicyAdditions {
    std::vector<std::string> style_nonces;
    std::vector<std::string> script_file_hashes;
    std::vector<std::string> inline_script_hashes;
};

// Builds the Content-Security-Policy header value of one page: style-src gets 'self' (when
// missing) and the style nonces, but only when there is at least one of them; script-src
// likewise with the file hashes and the page's inline hashes.
// Directives keep their written order and are joined by "; ".
std::string build_content_security_policy(std::string_view configured, const PolicyAdditions&);

} // namespace mirel
