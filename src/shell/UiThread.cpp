/*
 * Moves a task to the heap and hands it to a one-shot source on the default main context; the
 * source's destroy notify frees it.
 */
#include "shell/UiThread.h"

#include "core/GOwned.h"

namespace mirel::shell {

void post_to_ui(std::function<void()> task)
{
    auto* owned = new std::function<void()>(std::move(task));
    GSourcePtr source(g_idle_source_new());
    // Idle sources start at a lower priority, where a steady flow of default-priority events could
    // hold the task back.
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source.get(),
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source.get(), g_main_context_default());
}

} // namespace mirel::shell
