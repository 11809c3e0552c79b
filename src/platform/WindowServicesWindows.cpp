#include "platform/WindowServices.h"

#include <windows.h>

#include <dwmapi.h>

// Windows 11 SDK names that older headers (mingw-w64's among them) lack.
#ifndef DWMWA_WINDOW_CORNER_PREFERENCE
#define DWMWA_WINDOW_CORNER_PREFERENCE 33
#endif
#ifndef DWMWCP_ROUND
#define DWMWCP_ROUND 2
#endif
#ifndef WDA_EXCLUDEFROMCAPTURE
#define WDA_EXCLUDEFROMCAPTURE 0x00000011
#endif

namespace mirel {

void request_rounded_corners(void* nativeWindow)
{
    if (!nativeWindow)
        return;
    // The attribute's value is a 4-byte enumeration; systems before Windows 11 answer
    // E_INVALIDARG, which is ignored like any other result.
    const DWORD preference = DWMWCP_ROUND;
    (void)DwmSetWindowAttribute(
        static_cast<HWND>(nativeWindow), DWMWA_WINDOW_CORNER_PREFERENCE, &preference, sizeof preference);
}

bool capture_exclusion_supported() { return true; }

void set_capture_excluded(void* nativeWindow, bool excluded)
{
    if (!nativeWindow)
        return;
    // Before Windows 10 2004 the exclusion value is refused; the window then stays capturable
    // and the saved setting is kept as it is.
    (void)SetWindowDisplayAffinity(
        static_cast<HWND>(nativeWindow), excluded ? WDA_EXCLUDEFROMCAPTURE : WDA_NONE);
}

} // namespace mirel
