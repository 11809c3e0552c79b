// The start-up step that acts on the flag files, over a data folder whose entries the input
// lays out: each of the flag, store and settings names and each of the engine's folders is
// absent, a file, a folder, or a link to a file, a folder or nothing outside the data folders.
// Afterwards the work the flags ask for is done, the flags that can be removed are gone, nothing
// outside the data folders is touched, and without a flag nothing changed.

#include "FuzzCheck.h"

#include "core/BuildConfig.h"
#include "core/DataFolders.h"
#include "state/FlagFiles.h"

#include <glib.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace mirel;

namespace {

enum class Kind { Absent, File, Folder, LinkToFile, LinkToFolder, DanglingLink, Count };

struct Roots {
    fs::path config, data, cache, runtime, outside;
};

const Roots& roots()
{
    static const Roots instance = [] {
        // A memory file system where there is one: each input costs a few hundred file
        // operations, several times faster there than on a disk.
        std::error_code ignored;
        const fs::path base
            = fs::is_directory("/dev/shm", ignored) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "mirel-fuzz-flags-XXXXXX").string();
        const char* made = g_mkdtemp(pattern.data());
        FUZZ_CHECK(made);
        static const fs::path root(made);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(root, ignored);
        });
        Roots r { root / "config", root / "data", root / "cache", root / "runtime", root / "outside" };
        // Read by GLib once, at the first data folder lookup, which comes after this.
        g_setenv("XDG_CONFIG_HOME", r.config.c_str(), TRUE);
        g_setenv("XDG_DATA_HOME", r.data.c_str(), TRUE);
        g_setenv("XDG_CACHE_HOME", r.cache.c_str(), TRUE);
        g_setenv("XDG_RUNTIME_DIR", r.runtime.c_str(), TRUE);
        fs::create_directories(r.outside / "folder");
        std::ofstream(r.outside / "file") << "keep";
        std::ofstream(r.outside / "folder" / "file") << "keep";
        return r;
    }();
    return instance;
}

void make(const fs::path& path, Kind kind, std::string_view content)
{
    const auto& r = roots();
    switch (kind) {
    case Kind::File:
        std::ofstream(path, std::ios::binary) << content;
        break;
    case Kind::Folder:
        fs::create_directories(path / "inner");
        std::ofstream(path / "inner" / "file") << content;
        fs::create_directory_symlink(r.outside / "folder", path / "inner" / "link");
        break;
    case Kind::LinkToFile:
        fs::create_symlink(r.outside / "file", path);
        break;
    case Kind::LinkToFolder:
        fs::create_directory_symlink(r.outside / "folder", path);
        break;
    case Kind::DanglingLink:
        fs::create_symlink(r.outside / "missing", path);
        break;
    case Kind::Absent:
    case Kind::Count:
        break;
    }
}

bool present(const fs::path& path)
{
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto& r = roots();
    for (const auto& base : { r.config, r.data, r.cache, r.runtime })
        fs::remove_all(base);
    const fs::path folder = r.config / config::kAppId;
    fs::create_directories(folder);
    fs::create_directories(r.data);
    fs::create_directories(r.cache);
    fs::create_directories(r.runtime);

    constexpr std::array<std::string_view, 5> kNames { kWipeFlag, kForgetFlag, kAccountsFile, kLockedFlag,
        kSettingsFile };
    const std::array<fs::path, 3> engine { r.data / config::kAppId, r.cache / config::kAppId,
        r.runtime / config::kAppId };
    constexpr std::size_t kSlots = kNames.size() + 3;
    std::array<Kind, kSlots> kinds {};
    for (std::size_t i = 0; i < kSlots; ++i)
        kinds[i] = i < size ? static_cast<Kind>(data[i] % static_cast<int>(Kind::Count)) : Kind::Absent;
    const auto content = fuzz::as_text(data, size).substr(std::min(size, kSlots));
    for (std::size_t i = 0; i < kNames.size(); ++i)
        make(folder / kNames[i], kinds[i], content);
    for (std::size_t i = 0; i < engine.size(); ++i)
        make(engine[i], kinds[kNames.size() + i], content);

    const bool wipe = kinds[0] != Kind::Absent;
    const bool forget = kinds[1] != Kind::Absent;
    apply_pending_flags();

    FUZZ_CHECK(present(r.outside / "file") && present(r.outside / "folder" / "file"));
    // A folder under a flag's name is not a file that can be removed; everything else can be.
    auto gone
        = [&](std::size_t slot) { return kinds[slot] == Kind::Folder || !present(folder / kNames[slot]); };
    FUZZ_CHECK(gone(0) && gone(1));
    for (std::size_t slot = 2; slot < kNames.size(); ++slot) {
        const bool erased = wipe || (forget && kNames[slot] != kSettingsFile);
        if (erased)
            FUZZ_CHECK(gone(slot));
        else
            FUZZ_CHECK(present(folder / kNames[slot]) == (kinds[slot] != Kind::Absent));
    }
    for (std::size_t i = 0; i < engine.size(); ++i) {
        if (wipe || forget)
            FUZZ_CHECK(!present(engine[i]));
        else
            FUZZ_CHECK(present(engine[i]) == (kinds[kNames.size() + i] != Kind::Absent));
    }
    return 0;
}
