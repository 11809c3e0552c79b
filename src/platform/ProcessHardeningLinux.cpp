/*
 * Clears the kernel's dumpable flag with a single prctl call.
 */
#include "platform/ProcessHardening.h"

#include <sys/prctl.h>

namespace mirel {

void harden_process() { (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

} // namespace mirel
