#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>

namespace mirel::shell {

// Remembers when the user last pressed a mouse button, touched or typed in a widget. Only real
// input events count: a page's scripts cannot produce them.
class UserActionClock {
public:
    explicit UserActionClock(GtkWidget*);
    ~UserActionClock();

    UserActionClock(const UserActionClock&) = delete;
    UserActionClock& operator=(const UserActionClock&) = delete;

    // Monotonic microseconds (g_get_monotonic_time) of the last action, if there was one.
    std::optional<std::int64_t> last_action_us() const { return m_last; }

private:
    static gboolean on_input(GtkWidget*, GdkEvent*, gpointer self);

    GtkWidget* m_widget;
    gulong m_handlers[3] {};
    std::optional<std::int64_t> m_last;
};

} // namespace mirel::shell
