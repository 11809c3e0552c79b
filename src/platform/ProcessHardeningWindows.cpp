#include "platform/ProcessHardening.h"

#include <windows.h>

#include <cstdint>

namespace mirel {

namespace {

    // The policy numbers of PROCESS_MITIGATION_POLICY.
    constexpr int kDynamicCodePolicy = 2;
    constexpr int kExtensionPointDisablePolicy = 6;
    constexpr int kImageLoadPolicy = 10;

    // LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32.
    constexpr DWORD kSearchApplicationAndSystem = 0x00000200 | 0x00000800;

    void set_policy(int policy, std::uint32_t flags)
    {
        // Each policy's structure is one 32-bit flag word, and the size passed is that of the
        // word: mingw-w64 declares the dynamic-code structure 8 bytes long, a size the system
        // refuses.
        (void)SetProcessMitigationPolicy(
            static_cast<PROCESS_MITIGATION_POLICY>(policy), &flags, sizeof flags);
    }

} // namespace

void harden_process()
{
    (void)SetDefaultDllDirectories(kSearchApplicationAndSystem);
    // Extension points: DisableExtensionPoints.
    set_policy(kExtensionPointDisablePolicy, 0x1);
    // Image loading: NoRemoteImages | NoLowMandatoryLabelImages | PreferSystem32Images.
    set_policy(kImageLoadPolicy, 0x1 | 0x2 | 0x4);
    // Dynamic code: ProhibitDynamicCode.
    set_policy(kDynamicCodePolicy, 0x1);
}

} // namespace mirel
