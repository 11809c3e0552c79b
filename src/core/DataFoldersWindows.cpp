#include "core/DataFolders.h"

#include "core/BuildConfig.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <array>
#include <string>
#include <system_error>

namespace mirel {

namespace {

    // Set only by tests, before any folder is resolved; the program never sets them.
    std::array<std::optional<std::filesystem::path>, 2> s_overrides;

    std::optional<std::filesystem::path> system_known_folder(KnownFolder which)
    {
        const KNOWNFOLDERID& id
            = which == KnownFolder::RoamingAppData ? FOLDERID_RoamingAppData : FOLDERID_LocalAppData;
        // KF_FLAG_DEFAULT: the folder as the user has it, redirected or not. The shell allocates
        // the text; it is released with CoTaskMemFree whatever the result.
        PWSTR text = nullptr;
        HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &text);
        std::optional<std::filesystem::path> folder;
        if (SUCCEEDED(result) && text && *text)
            folder = std::filesystem::path(text);
        CoTaskMemFree(text);
        return folder;
    }

    std::optional<std::filesystem::path> app_folder(KnownFolder which, Create create)
    {
        auto base = known_folder(which);
        if (!base || !base->is_absolute())
            return std::nullopt;
        std::filesystem::path folder = *base / config::kAppId;
        if (create == Create::Yes) {
            // The known folders are private to the user already; the new folder inherits their
            // access rules. A failure shows in the file operation that follows.
            std::error_code ignored;
            std::filesystem::create_directories(folder, ignored);
        }
        return folder;
    }

} // namespace

std::optional<std::filesystem::path> known_folder(KnownFolder which)
{
    if (auto& path = s_overrides[static_cast<size_t>(which)])
        return path;
    return system_known_folder(which);
}

void override_known_folder(KnownFolder which, std::optional<std::filesystem::path> path)
{
    s_overrides[static_cast<size_t>(which)] = std::move(path);
}

std::optional<std::filesystem::path> data_folder(Create create)
{
    return app_folder(KnownFolder::RoamingAppData, create);
}

std::optional<std::filesystem::path> local_data_folder(Create create)
{
    return app_folder(KnownFolder::LocalAppData, create);
}

// The web view keeps the pages' storage inside its profile, in the local data folder.
std::optional<std::filesystem::path> local_storage_folder() { return std::nullopt; }

std::vector<std::filesystem::path> engine_data_folders()
{
    std::vector<std::filesystem::path> folders;
    if (auto folder = local_data_folder(Create::No))
        folders.push_back(std::move(*folder));
    return folders;
}

std::optional<std::filesystem::path> executable_path()
{
    // GetModuleFileNameW truncates silently and says so only by filling the buffer.
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return std::nullopt;
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        if (buffer.size() >= 32768)
            return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
    std::filesystem::path path(buffer);
    if (!path.is_absolute())
        return std::nullopt;
    return path;
}

} // namespace mirel
