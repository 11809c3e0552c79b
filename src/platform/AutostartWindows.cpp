#include "platform/Autostart.h"

#include "core/BuildConfig.h"
#include "core/WindowsError.h"

#include <windows.h>

#include <filesystem>

namespace mirel {

namespace {

    constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    constexpr wchar_t kApprovedKey[]
        = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
    // Explorer's record of an entry the user has not switched off in the Task Manager: 02, then
    // eleven zero bytes (where a switched-off entry keeps the time it was switched off).
    constexpr BYTE kApproved[12] = { 0x02 };

    Error registry_error(const std::string& what, LSTATUS status)
    {
        return Error::from(what + ": " + windows_error_text(static_cast<unsigned long>(status)));
    }

    // The "Run" value of the current user, named after the product.
    class RegistryAutostart final : public Autostart {
    public:
        explicit RegistryAutostart(std::string executablePath)
            : m_executablePath(std::move(executablePath))
        {
        }

        Result<void> enable() override
        {
            if (m_executablePath.empty() || !std::filesystem::path(to_wide(m_executablePath)).is_absolute())
                return Error::from("the program's own path is unknown");
            // The full path in double quotes (it may hold spaces), one space, the argument.
            std::wstring command = L"\"" + to_wide(m_executablePath) + L"\" " + to_wide(kAutostartArgument);
            const std::wstring name = to_wide(config::kProductName);

            HKEY run = nullptr;
            LSTATUS status = RegCreateKeyExW(
                HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &run, nullptr);
            if (status != ERROR_SUCCESS)
                return registry_error("cannot open the launch-at-login key", status);
            status
                = RegSetValueExW(run, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                    static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
            RegCloseKey(run);
            if (status != ERROR_SUCCESS)
                return registry_error("cannot write the launch-at-login entry", status);

            // Marks the entry as allowed for Explorer. A key that cannot be opened (older
            // systems have none) leaves the entry working: enabling still succeeds.
            HKEY approved = nullptr;
            if (RegCreateKeyExW(HKEY_CURRENT_USER, kApprovedKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                    &approved, nullptr)
                == ERROR_SUCCESS) {
                RegSetValueExW(approved, name.c_str(), 0, REG_BINARY, kApproved, sizeof kApproved);
                RegCloseKey(approved);
            }
            return {};
        }

        // Only the "Run" value goes; Explorer's record of it is harmless without it.
        Result<void> disable() override
        {
            LSTATUS status
                = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, to_wide(config::kProductName).c_str());
            if (status == ERROR_FILE_NOT_FOUND)
                return Error::from("launch at login is not enabled");
            if (status != ERROR_SUCCESS)
                return registry_error("cannot remove the launch-at-login entry", status);
            return {};
        }

    private:
        std::string m_executablePath;
    };

} // namespace

std::unique_ptr<Autostart> Autostart::create(std::string executablePath)
{
    return std::make_unique<RegistryAutostart>(std::move(executablePath));
}

} // namespace mirel
