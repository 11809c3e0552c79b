#pragma once

#include <functional>

namespace mirel::shell {

// Queues a task for a later turn of the UI thread's event loop (the default main context).
// Safe from any thread. The task never runs inside the caller, even when the caller is on the
// UI thread, so a page's call has always been answered before the task runs.
void post_to_ui(std::function<void()> task);

} // namespace mirel::shell
