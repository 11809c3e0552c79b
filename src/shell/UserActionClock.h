#pragma once

#include "core/GOwned.h"
#include "shell/DownloadRules.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>

namespace mirel::shell {

// Remembers when the user last pressed a mouse button, touched or typed in a widget, and which
// keys are down there. Only real input events count: a page's scripts cannot produce them.
class UserActionClock {
public:
    explicit UserActionClock(GtkWidget*);
    ~UserActionClock();

    UserActionClock(const UserActionClock&) = delete;
    UserActionClock& operator=(const UserActionClock&) = delete;

    // Monotonic microseconds (g_get_monotonic_time) of the last action, if there was one.
    std::optional<std::int64_t> last_action_us() const { return m_last; }
    KeyboardState keyboard() const { return { m_keysDown.any(), m_lastKeyEvent }; }

private:
    static gboolean on_input(GtkWidget*, GdkEvent*, gpointer self);

    GRef<GtkWidget> m_widget;
    gulong m_handlers[5] {};
    std::optional<std::int64_t> m_last;
    std::optional<std::int64_t> m_lastKeyEvent;
    HeldKeys m_keysDown;
};

} // namespace mirel::shell
