#pragma once

#include "platform/Autostart.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirel {

// One argument of a desktop entry's Exec key, quoted where the Desktop Entry specification asks
// for it and escaped for the key file, so that the launcher passes it on unchanged. Arguments
// are always quoted when they are not made of plain characters only. std::nullopt when the
// argument cannot be written in an entry at all (not UTF-8, or a NUL).
std::optional<std::string> desktop_exec_argument(std::string_view argument);

// The whole autostart entry that starts `executablePath` with the autostart argument.
std::optional<std::string> autostart_entry_text(std::string_view executablePath);

// The XDG autostart entry ($XDG_CONFIG_HOME/autostart/<app-id>.desktop). Each entry written is
// read back with GLib, the desktop's own launcher, which must start exactly the program with the
// autostart argument.
class XdgAutostart final : public Autostart {
public:
    XdgAutostart(std::filesystem::path entryPath, std::string executablePath);

    Result<void> enable() override;
    Result<void> disable() override;

    const std::filesystem::path& entry_path() const { return m_entryPath; }

private:
    std::filesystem::path m_entryPath;
    std::string m_executablePath;
};

} // namespace mirel
