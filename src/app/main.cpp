#include "app/App.h"
#include "core/BuildConfig.h"
#include "core/CommandLine.h"
#include "shell/WebEngine.h"

#include <glib.h>

#include <cstdio>

#include <sys/resource.h>
#if defined(MIREL_NON_DUMPABLE)
#include <sys/prctl.h>
#endif

// The development seed is a whole session. It is read once, here, and taken out of the
// environment before any process can be started to inherit it: the engine's processes, the
// sandbox's helpers, the restart after a wipe, the handler of an opened link.
static std::optional<std::string> take_development_seed()
{
    const char* dev = g_getenv("MIREL_DEV");
    const char* seed = g_getenv("MIREL_DEV_SEED");
    std::optional<std::string> taken;
    if (dev && seed && g_utf8_validate(dev, -1, nullptr) && g_utf8_validate(seed, -1, nullptr))
        taken = seed;
    g_unsetenv("MIREL_DEV_SEED");
    return taken;
}

int main(int argc, char** argv)
{
#if defined(MIREL_NON_DUMPABLE)
    // Before anything else: no debugger may attach and no core dump may spill the sessions
    // this process holds in memory.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // The engine's network and web processes hold the session token and the private key as
    // well. The dumpable flag does not outlive their exec; a zero core size limit is inherited
    // by every process started from here, and with a zero hard limit none can raise it again.
    const struct rlimit noCore {
        0, 0
    };
    setrlimit(RLIMIT_CORE, &noCore);
#endif
    auto developmentSeed = take_development_seed();
    // Answered before the application registers as the single instance: asking a second copy
    // for its version must not wake the running one.
    if (auto answer = mirel::command_line_answer({ argv, static_cast<size_t>(argc) })) {
        std::fputs(answer->c_str(), stdout);
        return 0;
    }
    // Named after the application, the windows' class (X11) and application id (Wayland) match
    // the desktop entry, so the desktop shows the entry's name and icon for them.
    g_set_prgname(mirel::config::kAppId);
    mirel::shell::WebEngine::prepare_process();
    mirel::App app(std::move(developmentSeed));
    return app.run(argc, argv);
}
