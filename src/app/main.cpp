#include "app/App.h"
#include "core/BuildConfig.h"
#include "core/CommandLine.h"

#include <glib.h>

#include <cstdio>

#if defined(MIREL_NON_DUMPABLE)
#include <sys/prctl.h>
#endif

int main(int argc, char** argv)
{
#if defined(MIREL_NON_DUMPABLE)
    // Before anything else: no debugger may attach and no core dump may spill the sessions
    // this process holds in memory.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
    // Answered before the application registers as the single instance: asking a second copy
    // for its version must not wake the running one.
    if (auto answer = mirel::command_line_answer({ argv, static_cast<size_t>(argc) })) {
        std::fputs(answer->c_str(), stdout);
        return 0;
    }
    // Named after the application, the windows' class (X11) and application id (Wayland) match
    // the desktop entry, so the desktop shows the entry's name and icon for them.
    g_set_prgname(mirel::config::kAppId);
    mirel::App app;
    return app.run(argc, argv);
}
