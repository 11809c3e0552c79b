/*
 * Opens links and folders through GIO's asynchronous launcher; a folder is first turned into a
 * file URI, then launched like a link.
 */
#include "platform/Opener.h"

#include "core/GOwned.h"
#include "core/LaunchEnvironment.h"

#include <gio/gio.h>

namespace mirel {

namespace {

    class GioOpener final : public Opener {
    public:
        void open_address(const std::string& address) override
        {
            auto context = adopt_gref(g_app_launch_context_new());
            leave_own_variables_out(context.get());
            // The callback gets no pointer to this object, so the opener may be destroyed while a
            // launch is pending.
            g_app_info_launch_default_for_uri_async(
                address.c_str(), context.get(), nullptr,
                [](GObject*, GAsyncResult* result, gpointer) {
                    GErrorPtr ignored;
                    g_app_info_launch_default_for_uri_finish(result, GErrorOut(ignored));
                },
                nullptr);
        }

        void open_folder(const std::filesystem::path& folder) override
        {
            GCharPtr address(g_filename_to_uri(folder.c_str(), nullptr, nullptr));
            if (address)
                open_address(address.get());
        }
    };

} // namespace

std::unique_ptr<Opener> Opener::create() { return std::make_unique<GioOpener>(); }

} // namespace mirel
