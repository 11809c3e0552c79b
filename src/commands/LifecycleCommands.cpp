/*
 * Either leaves a wipe marker and asks for a restart, or erases the local data at once, starts the
 * uninstaller and asks for an exit. Both handlers answer null.
 */
#include "commands/Commands.h"
#include "core/BuildConfig.h"
#include "core/DataFolders.h"
#include "core/GOwned.h"
#include "state/FlagFiles.h"

#include <gio/gio.h>

#include <filesystem>

namespace mirel::commands {

CommandReply wipe_local_data(CommandContext& context, const NoArgs&)
{
    write_flag(kWipeFlag);
    context.lifecycle.request_restart();
    return nullptr;
}

static void start_uninstaller()
{
    auto executable = executable_path();
    if (!executable)
        return;
    auto uninstaller = executable->parent_path() / config::kUninstallerName;
    std::error_code error;
    // The error_code overload does not throw: a missing file or a failed check means no
    // uninstaller starts, and delete_app still goes on to the exit.
    if (!std::filesystem::is_regular_file(uninstaller, error))
        return;
    // GLib takes non-const strings and needs the closing null.
    char* argv[] = { const_cast<char*>(uninstaller.c_str()), nullptr };
    // Not waited for: the uninstaller outlives this process.
    GErrorPtr ignored;
    g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, GErrorOut(ignored));
}

CommandReply delete_app(CommandContext& context, const NoArgs&)
{
    erase_local_data();
    start_uninstaller();
    context.lifecycle.request_exit();
    return nullptr;
}

} // namespace mirel::commands
