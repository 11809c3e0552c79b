#include "app/App.h"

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
    mirel::App app;
    return app.run(argc, argv);
}
