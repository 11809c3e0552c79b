#include "shell/UserActionClock.h"

#include "core/GOwned.h"

namespace mirel::shell {

UserActionClock::UserActionClock(GtkWidget* widget)
    : m_widget(GTK_WIDGET(g_object_ref(widget)))
{
    // Connected handlers run before the widget's own, which may stop the emission.
    m_handlers[0]
        = g_signal_connect(widget, "button-press-event", G_CALLBACK(&UserActionClock::on_input), this);
    m_handlers[1] = g_signal_connect(widget, "key-press-event", G_CALLBACK(&UserActionClock::on_input), this);
    m_handlers[2] = g_signal_connect(widget, "touch-event", G_CALLBACK(&UserActionClock::on_input), this);
}

UserActionClock::~UserActionClock()
{
    for (gulong& handler : m_handlers)
        disconnect_handler(m_widget, handler);
    g_object_unref(m_widget);
}

gboolean UserActionClock::on_input(GtkWidget*, GdkEvent* event, gpointer self)
{
    if (event
        && (event->type == GDK_BUTTON_PRESS || event->type == GDK_KEY_PRESS
            || event->type == GDK_TOUCH_BEGIN))
        static_cast<UserActionClock*>(self)->m_last = g_get_monotonic_time();
    return FALSE;
}

} // namespace mirel::shell
