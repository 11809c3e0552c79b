#pragma once

#include <string>
#include <string_view>

namespace mirel {

struct Account;

// The text as a JSON string literal. Only the quotation mark, the reverse solidus and the control
// characters below 32 are escaped; every other byte, "/" and U+2028/U+2029 included, is copied
// unchanged, so valid UTF-8 stays valid UTF-8.
std::string json_quote(std::string_view);

// The mail view's session hand-off: when the document's origin is the service origin, writes the
// user record and wrapped key to local storage, the key pair to session storage, and removes
// "mirel_pk". Exceptions inside (storage disabled, quota) are swallowed.
std::string handoff_script(const Account&);

// Defines window.__MIREL_LOCK__ for the sign-in page's unlock form.
std::string lock_script(const Account&);

} // namespace mirel
