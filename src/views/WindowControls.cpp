#include "views/WindowControls.h"

#include "core/App.h"
#include "views/ViewMounting.h"

namespace mirel {

void apply_capture_block(shell::ShellWindow&, bool)
{
}

bool capture_block_supported()
{
    return false;
}

void hide_main_window_to_tray(App& app, bool lockOnClose)
{
    if (lockOnClose)
        defer_to_ui([&app] { (void)mount_auth(app, Lock::Yes); });
    if (auto* window = app.main_window())
        window->hide();
}

} // namespace mirel
