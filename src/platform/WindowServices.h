#pragma once

namespace mirel {

// The compositor's services for the main window, on its native handle (an HWND on Windows).
// Results are ignored: a window without them still works.

// Asks for rounded window corners. Windows 11 draws them; earlier systems refuse quietly.
// No Linux facility: nothing happens.
void request_rounded_corners(void* nativeWindow);

// Whether the window can be excluded from screen capture on this system: true on Windows,
// false on Linux, where no such facility exists (the setting is still saved).
bool capture_exclusion_supported();

// Excludes the window from screen capture and screen sharing (true) or includes it again.
// Nothing happens on Linux.
void set_capture_excluded(void* nativeWindow, bool excluded);

} // namespace mirel
