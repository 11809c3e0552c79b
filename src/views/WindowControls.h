#pragma once

namespace mirel {

class App;
namespace shell {
class ShellWindow;
}

// Excludes the window from screen capture, or includes it again. The desktops this build
// runs on offer no such facility, so nothing is done; the setting is still kept.
void apply_capture_block(shell::ShellWindow&, bool enabled);
bool capture_block_supported();

// Closing the main window to the tray: hides it, and with `lock_on_close` then replaces the
// session by the locked sign-in view. The lock is deferred so the window is hidden first.
void hide_main_window_to_tray(App&, bool lockOnClose);

} // namespace mirel
