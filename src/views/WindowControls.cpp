/*
 * Leaves the window untouched and reports that blocking capture is not supported.
 */
#include "views/WindowControls.h"

namespace mirel {

void apply_capture_block(shell::ShellWindow&, bool) { }

bool capture_block_supported() { return false; }

} // namespace mirel
