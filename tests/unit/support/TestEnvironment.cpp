#include <gtest/gtest.h>

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr const char* kFolders[] = { "config", "data", "cache", "home", "runtime" };

// Every test gets empty XDG folders and HOME of its own. GLib reads the folders' paths once per
// process, so the paths stay the same for the whole process: each is a symbolic link that is
// pointed at a fresh folder before every test, and the test's folders are deleted after it.
fs::path s_root;
int s_tests { 0 };

// Replaces each link in one step (a new link renamed over the old one), so that no moment sees
// it missing.
void point_links_at(const fs::path& folder)
{
    for (const char* name : kFolders) {
        fs::create_directories(folder / name);
        fs::permissions(folder / name, fs::perms::owner_all, fs::perm_options::replace);
        const fs::path next = s_root / (std::string(name) + ".next");
        fs::create_directory_symlink(folder / name, next);
        fs::rename(next, s_root / name);
    }
}

class PrivateFolders : public ::testing::Environment {
public:
    void SetUp() override
    {
        char pattern[] = "/tmp/mirel-unit-XXXXXX";
        s_root = mkdtemp(pattern);
        point_links_at(s_root / "before-tests");
        setenv("HOME", (s_root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (s_root / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (s_root / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (s_root / "cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (s_root / "runtime").c_str(), 1);
        g_reload_user_special_dirs_cache();
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(s_root, ignored);
    }
};

class FreshFolders : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override
    {
        if (!s_root.empty())
            point_links_at(s_root / ("test-" + std::to_string(++s_tests)));
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        if (s_root.empty())
            return;
        std::error_code ignored;
        fs::remove_all(s_root / ("test-" + std::to_string(s_tests)), ignored);
    }
};

// Both are owned by GoogleTest from here on.
const bool s_registered = [] {
    ::testing::AddGlobalTestEnvironment(new PrivateFolders);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshFolders);
    return true;
}();

} // namespace
