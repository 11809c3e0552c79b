#include "views/MailShellScript.h"

#include "core/BuildConfig.h"
#include "views/Scripts.h"

#include <string_view>

namespace mirel {

namespace detail {
    // The joined sources of inject/, generated at build time.
    extern const std::string_view kMailShellScriptBody;
} // namespace detail

namespace {

// The texts differ where the platform shows through (launch at login names Windows only there).
#if defined(_WIN32)
    constexpr std::string_view kPlatform = "windows";
#elif defined(__APPLE__)
    constexpr std::string_view kPlatform = "macos";
#else
    constexpr std::string_view kPlatform = "linux";
#endif

} // namespace

const std::string& mail_shell_script()
{
    // One function scope keeps the script's names out of the page's globals.
    static const std::string script = "(function (MD_PLATFORM, MD_MAIL_DOMAIN) {\n'use strict';\n"
        + std::string(detail::kMailShellScriptBody) + "})(" + json_quote(kPlatform) + ", "
        + json_quote(config::kServiceHost) + ");\n";
    return script;
}

} // namespace mirel
