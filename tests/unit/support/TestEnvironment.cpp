#include <gtest/gtest.h>

#include <glib.h>

#include <cstdlib>
#include <filesystem>

namespace {

// GLib reads the XDG folders once per process, so every unit test process gets private ones
// before any test runs.
class PrivateFolders : public ::testing::Environment {
public:
    void SetUp() override
    {
        char pattern[] = "/tmp/mirel-unit-XXXXXX";
        m_root = mkdtemp(pattern);
        for (const char* name : { "config", "data", "cache", "home", "runtime" })
            std::filesystem::create_directories(m_root / name);
        setenv("HOME", (m_root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (m_root / "cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (m_root / "runtime").c_str(), 1);
        g_reload_user_special_dirs_cache();
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

private:
    std::filesystem::path m_root;
};

const auto* const s_environment = ::testing::AddGlobalTestEnvironment(new PrivateFolders);

} // namespace
