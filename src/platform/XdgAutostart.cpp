#include "platform/XdgAutostart.h"

#include "core/BuildConfig.h"
#include "core/GOwned.h"

#include <gio/gdesktopappinfo.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace mirel {

// Characters that make the Desktop Entry specification require a quoted argument.
static bool is_reserved(char c) { return std::strchr(" \t\n\"'\\><~|&;$*?#()`", c) != nullptr; }

std::optional<std::string> desktop_exec_argument(std::string_view argument)
{
    if (argument.find('\0') != std::string_view::npos
        || !g_utf8_validate(argument.data(), argument.size(), nullptr))
        return std::nullopt;

    bool needsQuotes = argument.empty();
    for (char c : argument)
        needsQuotes = needsQuotes || is_reserved(c) || static_cast<unsigned char>(c) < 0x20;

    // First the Exec key's own syntax: quotes, backslash escapes inside them and "%%" for a
    // literal percent sign (the launcher expands field codes before it splits arguments).
    std::string exec;
    if (needsQuotes)
        exec += '"';
    for (char c : argument) {
        if (c == '%')
            exec += "%%";
        else if (needsQuotes && (c == '"' || c == '`' || c == '$' || c == '\\'))
            exec += { '\\', c };
        else
            exec += c;
    }
    if (needsQuotes)
        exec += '"';

    // Then the key file's escapes for string values, which the reader removes first.
    std::string value;
    for (char c : exec) {
        switch (c) {
        case '\\':
            value += "\\\\";
            break;
        case '\n':
            value += "\\n";
            break;
        case '\t':
            value += "\\t";
            break;
        case '\r':
            value += "\\r";
            break;
        default:
            value += c;
        }
    }
    return value;
}

std::optional<std::string> autostart_entry_text(std::string_view executablePath)
{
    auto program = desktop_exec_argument(executablePath);
    if (!program)
        return std::nullopt;
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += std::string("Name=") + config::kProductName + "\n";
    text += "Exec=" + *program + " " + kAutostartArgument + "\n";
    text += std::string("Icon=") + config::kAppId + "\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

// Reads the entry back as the desktop's launcher (GLib) does and checks that it starts exactly
// `program` with the autostart argument; the reason, for the user, when it does not.
static std::optional<std::string> launcher_refusal(
    const std::filesystem::path& entry, const std::string& program)
{
    GRef<GDesktopAppInfo> info = adopt_gref(g_desktop_app_info_new_from_filename(entry.c_str()));
    if (!info) {
        // GLib looks the program up in the Exec value before it turns "%%" into "%", so it never
        // finds a program whose path holds a percent sign, and the value has no other way to
        // write one.
        if (program.find('%') != std::string::npos)
            return "the program's path contains a '%' sign, which the desktop cannot start from a "
                   "launch-at-login entry: "
                + program;
        if (!g_file_test(program.c_str(), G_FILE_TEST_IS_EXECUTABLE))
            return "the program " + program + " cannot be started: it is not an executable file";
        return "the desktop cannot read the launch-at-login entry written for " + program;
    }
    // The launcher expands field codes before it splits the arguments; the entry's only one is
    // "%%", a percent sign. Any other would be left in place and fail the comparison below.
    const char* exec = g_app_info_get_commandline(G_APP_INFO(info.get()));
    std::string expanded;
    for (const char* c = exec ? exec : ""; *c; ++c) {
        expanded += *c;
        if (c[0] == '%' && c[1] == '%')
            ++c;
    }
    int argc = 0;
    char** argv = nullptr;
    if (g_shell_parse_argv(expanded.c_str(), &argc, &argv, nullptr)) {
        GStrvPtr owned(argv);
        if (argc == 2 && program == argv[0] && std::string_view(argv[1]) == kAutostartArgument)
            return std::nullopt;
    }
    return "the desktop would not start " + program + " as written in the launch-at-login entry";
}

XdgAutostart::XdgAutostart(std::filesystem::path entryPath, std::string executablePath)
    : m_entryPath(std::move(entryPath))
    , m_executablePath(std::move(executablePath))
{
}

Result<void> XdgAutostart::enable()
{
    if (m_executablePath.empty() || !g_path_is_absolute(m_executablePath.c_str()))
        return Error::from("the program's own path is unknown");
    auto text = autostart_entry_text(m_executablePath);
    if (!text)
        return Error::from("the program's path cannot be written in a desktop entry: " + m_executablePath);

    const std::string folder = m_entryPath.parent_path().string();
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
        const int error = errno;
        return Error::from("cannot create the folder " + folder + ": " + g_strerror(error));
    }
    GErrorPtr error;
    if (!g_file_set_contents_full(m_entryPath.c_str(), text->data(), static_cast<gssize>(text->size()),
            G_FILE_SET_CONTENTS_CONSISTENT, 0600, GErrorOut(error)))
        return Error::from(error ? error->message : "cannot write " + m_entryPath.string());
    // An entry the desktop cannot start would leave launch at login off while it reads as on.
    if (auto refusal = launcher_refusal(m_entryPath, m_executablePath)) {
        ::unlink(m_entryPath.c_str());
        return Error::from(*refusal);
    }
    return {};
}

Result<void> XdgAutostart::disable()
{
    GStatBuf status;
    if (g_lstat(m_entryPath.c_str(), &status) != 0 && errno == ENOENT)
        return Error::from("launch at login is not enabled");
    if (::unlink(m_entryPath.c_str()) != 0) {
        const int error = errno;
        return Error::from("cannot remove " + m_entryPath.string() + ": " + g_strerror(error));
    }
    return {};
}

std::unique_ptr<Autostart> Autostart::create(std::string executablePath)
{
    const std::filesystem::path entry = std::filesystem::path(g_get_user_config_dir()) / "autostart"
        / (std::string(config::kAppId) + ".desktop");
    return std::make_unique<XdgAutostart>(entry, std::move(executablePath));
}

} // namespace mirel
