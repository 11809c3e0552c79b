#pragma once

#include "core/GOwned.h"

#include <gio/gio.h>

namespace mirel {

// Variables that this process sets for itself and for the engine's processes, which inherit its
// environment. A program started for the user (the handler of an opened link, the uninstaller)
// gets the environment without them: a choice made for this program's engine must not change
// how another program draws.

// Sets `name` to `value` unless the environment already holds `name`, whose value is then the
// user's and stays. Only while the process has a single thread (the start of main): changing
// the environment races with every other thread's reads of it.
void set_own_variable(const char* name, const char* value);

// This process's environment without the variables set_own_variable() added.
GStrvPtr launch_environment();

// Takes the variables set_own_variable() added out of a launch context's environment.
void leave_own_variables_out(GAppLaunchContext*);

} // namespace mirel
