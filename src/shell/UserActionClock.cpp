/*
 * Listens to a widget's input signals and keeps the monotonic time of the user's last action and
 * of the last key change. One static handler serves all the signals, tells them apart by event
 * type and lets the event go on to the widget. The set of held keys decides whether a key event
 * counts.
 */
#include "shell/UserActionClock.h"

#include "core/GOwned.h"

#include <iterator>
#include <type_traits>

namespace mirel::shell {

UserActionClock::UserActionClock(GtkWidget* widget)
    : m_widget(retain_gref(widget))
{
    // Connected handlers run before the widget's own, which may stop the emission.
    static constexpr const char* kSignals[]
        = { "button-press-event", "key-press-event", "key-release-event", "touch-event", "focus-out-event" };
    static_assert(std::size(kSignals) == std::extent_v<decltype(m_handlers)>);
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        m_handlers[i] = g_signal_connect(widget, kSignals[i], G_CALLBACK(&UserActionClock::on_input), this);
}

UserActionClock::~UserActionClock()
{
    // The handlers carry `this`, and the widget may outlive the clock.
    for (gulong& handler : m_handlers)
        disconnect_handler(m_widget.get(), handler);
}

gboolean UserActionClock::on_input(GtkWidget*, GdkEvent* event, gpointer self)
{
    auto* clock = static_cast<UserActionClock*>(self);
    if (!event)
        return FALSE;
    const std::int64_t now = g_get_monotonic_time();
    switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_TOUCH_BEGIN:
        clock->m_last = now;
        break;
    case GDK_KEY_PRESS:
        if (clock->m_keysDown.press(event->key.hardware_keycode, event->key.time)) {
            clock->m_last = now;
            clock->m_lastKeyEvent = now;
        }
        break;
    case GDK_KEY_RELEASE:
        // A release is a key change but no new action, so m_last stays.
        if (clock->m_keysDown.release(event->key.hardware_keycode, event->key.time))
            clock->m_lastKeyEvent = now;
        break;
    case GDK_FOCUS_CHANGE:
        // Keys that come up after the focus has gone are reported elsewhere: those held are
        // taken as released now.
        if (clock->m_keysDown.any())
            clock->m_lastKeyEvent = now;
        // Cleared after any() has been asked: the other way round, the loss of held keys would
        // leave no time behind.
        clock->m_keysDown.clear();
        break;
    default:
        break;
    }
    return FALSE;
}

} // namespace mirel::shell
