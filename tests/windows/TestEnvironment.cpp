#include "core/DataFolders.h"
#include "state/RemoveTree.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

namespace {

// Every test process gets private known folders before any test runs, as the Linux tests get
// private XDG folders, so that no test reads or writes the user's own data folders.
class PrivateFolders : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_root = std::filesystem::temp_directory_path()
            / ("mirel-unit-" + std::to_string(GetCurrentProcessId()) + "-"
                + std::to_string(GetTickCount64()));
        for (const char* name : { "Roaming", "Local" })
            std::filesystem::create_directories(m_root / name);
        mirel::override_known_folder(mirel::KnownFolder::RoamingAppData, m_root / "Roaming");
        mirel::override_known_folder(mirel::KnownFolder::LocalAppData, m_root / "Local");
    }
    void TearDown() override { mirel::remove_tree(m_root); }

private:
    std::filesystem::path m_root;
};

const auto* const s_environment = ::testing::AddGlobalTestEnvironment(new PrivateFolders);

} // namespace
