#pragma once

namespace mirel {

// Hardens the process; called first thing at entry, before any library is loaded on demand.
// Every step's result is ignored: a system that lacks one still runs the program.
//
// Windows: the DLL search path is restricted to the application's and the system's folder
// (SetDefaultDllDirectories 0xA00), then three mitigation policies are set in this order:
// extension points (no legacy extension DLLs such as AppInit), image loading (no images from
// remote devices or with a low mandatory label, system folder first) and dynamic code (no
// executable code created or changed at run time).
// Linux: the process becomes non-dumpable (no debugger attachment, no core dump).
void harden_process();

} // namespace mirel
