/*
 * Sets variables for this process alone, remembering their names so that launched programs can
 * start without them.
 */
#include "core/LaunchEnvironment.h"

#include <string>
#include <vector>

namespace mirel {

namespace {

    // Written only by set_own_variable(), before any other thread exists; read afterwards.
    std::vector<std::string>& own_names()
    {
        static std::vector<std::string> names;
        return names;
    }

} // namespace

void set_own_variable(const char* name, const char* value)
{
    // A variable inherited from outside keeps its value and stays unrecorded, so launched programs
    // still get it.
    if (g_getenv(name))
        return;
    if (g_setenv(name, value, TRUE))
        own_names().emplace_back(name);
}

GStrvPtr launch_environment()
{
    // This is a copy, so the process keeps its own variables.
    char** environment = g_get_environ();
    for (const std::string& name : own_names())
        environment = g_environ_unsetenv(environment, name.c_str());
    return GStrvPtr(environment);
}

void leave_own_variables_out(GAppLaunchContext* context)
{
    // Covers only the names recorded before this call.
    for (const std::string& name : own_names())
        g_app_launch_context_unsetenv(context, name.c_str());
}

} // namespace mirel
