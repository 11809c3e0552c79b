#include "platform/DetachedStart.h"

#include "core/GOwned.h"
#include "core/LaunchEnvironment.h"

#include <glib.h>

namespace mirel {

Result<void> start_detached(const std::filesystem::path& program, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    std::string programText = program.string();
    argv.push_back(programText.data());
    std::vector<std::string> copies(arguments);
    for (auto& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // GLib reaps the child from its own thread when it ends; descriptors other than the standard
    // three are closed in the child.
    GStrvPtr environment = launch_environment();
    GErrorPtr error;
    if (!g_spawn_async(nullptr, argv.data(), environment.get(), G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
            GErrorOut(error)))
        return error_from(error, "cannot start " + programText);
    return {};
}

} // namespace mirel
