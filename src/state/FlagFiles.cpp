#include "state/FlagFiles.h"

#include "core/DataFolders.h"
#include "state/AtomicFile.h"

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
        fs::remove(*path, ignored);
    }
}

void erase_local_data()
{
    // remove_all never follows symbolic links: a link is removed, its target stays.
    if (auto folder = local_data_folder(Create::No)) {
        std::error_code ignored;
        fs::remove_all(*folder, ignored);
    }
    remove_file(kAccountsFile);
    remove_file(kSettingsFile);
}

void apply_pending_flags()
{
    auto folder = data_folder(Create::Yes);
    if (!folder)
        return;
    std::error_code ignored;
    if (fs::exists(fs::symlink_status(*folder / kWipeFlag, ignored))) {
        erase_local_data();
        remove_file(kWipeFlag);
    }
    if (fs::exists(fs::symlink_status(*folder / kForgetFlag, ignored))) {
        remove_file(kAccountsFile);
        remove_file(kForgetFlag);
    }
}

} // namespace mirel
