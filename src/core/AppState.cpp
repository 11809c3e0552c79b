/*
 * Owns the process's one AppState: the first registration creates and publishes it, later ones
 * change nothing, and app_state() returns null until then.
 */
#include "core/AppState.h"

#include <atomic>
#include <memory>

namespace mirel {

static std::unique_ptr<AppState> s_state;
static std::atomic<AppState*> s_registered { nullptr };

AppState* app_state()
{
    return s_registered.load(std::memory_order_acquire);
}

void register_app_state(Settings settings)
{
    if (s_registered.load())
        return;
    s_state = std::make_unique<AppState>(std::move(settings));
    s_registered.store(s_state.get(), std::memory_order_release);
}

} // namespace mirel
