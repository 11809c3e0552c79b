#pragma once

#include "core/GOwned.h"
#include "core/Result.h"
#include "system/TrayMenu.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _AppIndicator AppIndicator;

namespace mirel {

struct TrayOptions {
    // The icon's theme name, and the PNG image to serve under that name from a private icon
    // folder, so the icon shows even where the program is not installed.
    std::string icon_name;
    std::string icon_png;
    std::filesystem::path icon_folder;
    bool capture_checked { false };
    // Called on the UI thread with the chosen item's action.
    std::function<void(TrayAction)> on_action;
};

// The tray icon (a StatusNotifierItem, or an XEmbed icon where the desktop only has that kind of
// tray) and its menu. It lives until the process ends.
class Tray {
public:
    static std::unique_ptr<Tray> create(TrayOptions);
    ~Tray();

    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Sets the check mark of the capture item without running its action.
    void set_capture_checked(bool);
    bool capture_checked() const;

private:
    explicit Tray(TrayOptions);
    static void on_item_activated(GtkMenuItem*, gpointer self);

    TrayOptions m_options;
    GRef<AppIndicator> m_indicator;
    GRef<GtkWidget> m_menu;
    // The menu handler's own handle to the check item; nothing else holds it.
    GtkCheckMenuItem* m_captureItem { nullptr };
    std::vector<std::pair<GtkWidget*, TrayAction>> m_items;
    std::vector<gulong> m_handlers;
};

// Writes `png` as the icon `name` into `folder`, laid out as an icon theme folder; returns the
// folder to hand to the desktop.
Result<std::filesystem::path> install_private_icon(
    const std::filesystem::path& folder, const std::string& name, const std::string& png);

} // namespace mirel
