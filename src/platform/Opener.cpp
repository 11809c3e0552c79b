#include "platform/Opener.h"

#include <gio/gio.h>

namespace mirel {

void open_externally(const std::string& address)
{
    g_app_info_launch_default_for_uri_async(address.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
            g_app_info_launch_default_for_uri_finish(result, nullptr);
        },
        nullptr);
}

} // namespace mirel
