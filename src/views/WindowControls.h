#pragma once

namespace mirel {

namespace shell {
    class ShellWindow;
}

// Excludes the window from screen capture, or includes it again. The desktops this build
// runs on offer no such facility, so nothing is done; the setting is still kept.
void apply_capture_block(shell::ShellWindow&, bool enabled);
bool capture_block_supported();

} // namespace mirel
