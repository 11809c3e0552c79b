#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mirel {

// The application's icon, for the window, the tray and notifications: the icon theme's name for
// it (the application identifier) when the program runs from an install whose icons the desktop
// finds, otherwise the absolute path of an icon file: the install's own, or the one rendered into
// the build tree. Empty when there is none. Notification servers, tray hosts and GTK take either
// form; a path is absolute, a name never is.
const std::string& app_icon();

// The choice behind app_icon(), for the running executable's path, the XDG data folders the icon
// theme searches, and the build tree's icon file.
std::string choose_app_icon(const std::filesystem::path& executable,
    const std::vector<std::filesystem::path>& dataFolders, const std::filesystem::path& buildTreeIcon);

} // namespace mirel
