#include "state/FlagFiles.h"

#include "core/DataFolders.h"
#include "state/AtomicFile.h"
#include "state/RemoveTree.h"

#include <filesystem>
#include <system_error>

namespace mirel {

namespace fs = std::filesystem;

void write_flag(std::string_view name)
{
    if (auto path = data_file(name))
        (void)write_file_atomically(*path, "1");
}

static void remove_file(std::string_view name)
{
    if (auto path = data_file(name)) {
        std::error_code ignored;
        // With the error code passed in, a missing file or a refused deletion does not throw.
        fs::remove(*path, ignored);
    }
}

bool has_flag(std::string_view name)
{
    auto folder = data_folder(Create::No);
    std::error_code ignored;
    // Looks at the entry itself, so a link whose target is gone still counts as the flag.
    return folder && fs::exists(fs::symlink_status(*folder / name, ignored));
}

void remove_flag(std::string_view name) { remove_file(name); }

// Every file of the data folder that is written through write_file_atomically.
static constexpr std::string_view kReplacedFiles[]
    = { kSettingsFile, kAccountsFile, kZoomFile, kWipeFlag, kForgetFlag, kLockedFlag };

// A process that ended in the middle of a save leaves its temporary file beside the real one; it
// may hold a copy of the settings or the account store, so it goes as the real file would.
static void remove_unfinished_writes()
{
    auto folder = data_folder(Create::No);
    if (!folder)
        return;
    std::error_code error;
    for (fs::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
        const std::string entry = it->path().filename().string();
        for (std::string_view name : kReplacedFiles) {
            if (is_unfinished_write(entry, name)) {
                std::error_code ignored;
                fs::remove(it->path(), ignored);
                break;
            }
        }
    }
}

static void erase_engine_data()
{
    // A link inside is removed, its target stays.
    for (const auto& folder : engine_data_folders())
        remove_tree(folder);
}

void erase_local_data()
{
    erase_engine_data();
    remove_file(kAccountsFile);
    remove_file(kLockedFlag);
    remove_file(kSettingsFile);
    remove_file(kZoomFile);
    remove_unfinished_writes();
}

void apply_pending_flags()
{
    auto folder = data_folder(Create::Yes);
    if (!folder)
        return;
    std::error_code ignored;
    if (fs::exists(fs::symlink_status(*folder / kWipeFlag, ignored))) {
        erase_local_data(); // with the unfinished saves
        remove_file(kWipeFlag);
    } else {
        remove_unfinished_writes();
    }
    if (fs::exists(fs::symlink_status(*folder / kForgetFlag, ignored))) {
        remove_file(kAccountsFile);
        remove_file(kLockedFlag);
        // The engine's stores hold the forgotten sessions too (the mail page keeps its token
        // in local storage).
        erase_engine_data();
        remove_file(kForgetFlag);
    }
}

} // namespace mirel
