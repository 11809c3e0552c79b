#include "platform/WindowServices.h"

namespace mirel {

// X11 and Wayland offer a client neither corner rounding nor exclusion from capture.
void request_rounded_corners(void*) { }

bool capture_exclusion_supported() { return false; }

void set_capture_excluded(void*, bool) { }

} // namespace mirel
