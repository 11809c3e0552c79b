#include "commands/Dispatcher.h"
#include "core/App.h"
#include "state/FlagFiles.h"

#include <gio/gio.h>

#include <filesystem>

namespace mirel {

static CommandReply wipe_local_data(App& app, const DecodedArgs&)
{
    write_flag(kWipeFlag);
    app.request_restart();
    return nullptr;
}

static void start_uninstaller()
{
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !executable.has_parent_path())
        return;
    auto uninstaller = executable.parent_path() / "uninstall";
    if (!std::filesystem::is_regular_file(uninstaller, error))
        return;
    char* argv[] = { const_cast<char*>(uninstaller.c_str()), nullptr };
    // Not waited for: the uninstaller outlives this process.
    g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr);
}

static CommandReply delete_app(App& app, const DecodedArgs&)
{
    erase_local_data();
    start_uninstaller();
    app.request_exit();
    return nullptr;
}

void register_lifecycle_commands(Dispatcher& dispatcher)
{
    dispatcher.add("wipe_local_data", SyncCommand(&wipe_local_data));
    dispatcher.add("delete_app", SyncCommand(&delete_app));
}

} // namespace mirel
