#pragma once

#include "core/GOwned.h"
#include "core/Result.h"

#include <gio/gio.h>

namespace mirel {

// The certificate built into the program that is trusted for the service host only, in
// addition to the system's trust: null when the build pins none, an error when the built-in
// text does not parse.
Result<GRef<GTlsCertificate>> service_certificate();

} // namespace mirel
