#include "system/Tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <glib/gstdio.h>

namespace mirel {

Result<std::filesystem::path> install_private_icon(
    const std::filesystem::path& folder, const std::string& name, const std::string& png)
{
    // Icon themes are searched as <folder>/<theme>/<size>/<context>/<name>.png; some hosts also
    // look straight into the folder.
    const std::filesystem::path themed = folder / "hicolor" / "128x128" / "apps";
    if (g_mkdir_with_parents(themed.c_str(), 0700) != 0) {
        const int error = errno;
        return Error::from("cannot create " + themed.string() + ": " + g_strerror(error));
    }
    for (const auto& path : { themed / (name + ".png"), folder / (name + ".png") }) {
        GErrorPtr error;
        if (!g_file_set_contents_full(path.c_str(), png.data(), static_cast<gssize>(png.size()),
                G_FILE_SET_CONTENTS_CONSISTENT, 0600, GErrorOut(error)))
            return Error::from(error ? error->message : "cannot write " + path.string());
    }
    return folder;
}

namespace {

    void add_icon_search_path(const std::string& folder)
    {
        GtkIconTheme* theme = gtk_icon_theme_get_default();
        if (!theme)
            return;
        gchar** list = nullptr;
        gint count = 0;
        gtk_icon_theme_get_search_path(theme, &list, &count);
        const GStrvPtr paths(list);
        bool present = false;
        for (gint i = 0; i < count && !present; ++i)
            present = g_strcmp0(paths.get()[i], folder.c_str()) == 0;
        if (!present)
            gtk_icon_theme_append_search_path(theme, folder.c_str());
    }

} // namespace

Tray::Tray(TrayOptions options)
    : m_options(std::move(options))
{
}

std::unique_ptr<Tray> Tray::create(TrayOptions options)
{
    std::unique_ptr<Tray> tray(new Tray(std::move(options)));

    GtkWidget* menu = gtk_menu_new();
    tray->m_menu = sink_gref(menu);
    for (const auto& entry : tray_menu_entries()) {
        GtkWidget* item = nullptr;
        const std::string label(entry.label);
        switch (entry.kind) {
        case TrayEntryKind::Item:
            item = gtk_menu_item_new_with_label(label.c_str());
            break;
        case TrayEntryKind::CheckItem:
            item = gtk_check_menu_item_new_with_label(label.c_str());
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), tray->m_options.capture_checked);
            tray->m_captureItem = GTK_CHECK_MENU_ITEM(item);
            break;
        case TrayEntryKind::Separator:
            item = gtk_separator_menu_item_new();
            break;
        }
        gtk_widget_set_name(item, std::string(entry.id).c_str());
        gtk_widget_set_sensitive(item, TRUE);
        if (entry.action) {
            tray->m_items.emplace_back(item, *entry.action);
            tray->m_handlers.push_back(
                g_signal_connect(item, "activate", G_CALLBACK(&Tray::on_item_activated), tray.get()));
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        gtk_widget_show(item);
    }

    std::string themePath;
    if (!tray->m_options.icon_png.empty() && !tray->m_options.icon_folder.empty()) {
        // Without its image the icon is still there (the host draws a placeholder), and the
        // menu still works, so a folder that cannot be written does not stop the tray.
        if (auto folder = install_private_icon(
                tray->m_options.icon_folder, tray->m_options.icon_name, tray->m_options.icon_png))
            themePath = folder.value().string();
    }
    // Where the desktop has only an XEmbed tray, the indicator looks for this folder on the
    // default icon theme's search path, and reads past the end of that list when the folder is
    // not on it; on it already, the search ends inside the list.
    if (!themePath.empty())
        add_icon_search_path(themePath);
    AppIndicator* indicator = themePath.empty()
        ? app_indicator_new(
            kTrayId, tray->m_options.icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
        : app_indicator_new_with_path(kTrayId, tray->m_options.icon_name.c_str(),
            APP_INDICATOR_CATEGORY_APPLICATION_STATUS, themePath.c_str());
    tray->m_indicator = adopt_gref(indicator);
    // The item has no tooltip of its own; hosts show its title in its place, and read the
    // icon's description aloud.
    app_indicator_set_title(indicator, kTrayTooltip);
    app_indicator_set_icon_full(indicator, tray->m_options.icon_name.c_str(), kTrayTooltip);
    // A menu-only item: hosts open the menu on a left click as on a right click.
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

Tray::~Tray()
{
    for (size_t i = 0; i < m_items.size() && i < m_handlers.size(); ++i)
        disconnect_handler(m_items[i].first, m_handlers[i]);
    app_indicator_set_status(m_indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
    m_indicator.reset();
    gtk_widget_destroy(m_menu.get());
}

void Tray::set_capture_checked(bool checked)
{
    if (!m_captureItem)
        return;
    // Setting the state activates the item again; its action must not run for that.
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].first == GTK_WIDGET(m_captureItem))
            g_signal_handler_block(m_captureItem, m_handlers[i]);
    }
    gtk_check_menu_item_set_active(m_captureItem, checked);
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].first == GTK_WIDGET(m_captureItem))
            g_signal_handler_unblock(m_captureItem, m_handlers[i]);
    }
}

bool Tray::capture_checked() const { return m_captureItem && gtk_check_menu_item_get_active(m_captureItem); }

void Tray::on_item_activated(GtkMenuItem* item, gpointer self)
{
    auto* tray = static_cast<Tray*>(self);
    for (const auto& [widget, action] : tray->m_items) {
        if (widget == GTK_WIDGET(item) && tray->m_options.on_action) {
            tray->m_options.on_action(action);
            return;
        }
    }
}

} // namespace mirel
