#pragma once

#include "core/GOwned.h"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mirel::shell {

// The colours of the program's own widgets: context menus, dialogs, the file chooser.
enum class WidgetScheme { Light, Dark };

// Which theme and variant to load over the desktop's theme (as gtk_css_provider_get_named takes
// them), or none where the desktop's theme already has the wanted scheme. A desktop theme that
// is a dark variant by its name ("Adwaita-dark") is the light one without that suffix.
struct ThemeVariant {
    std::string name;
    // "dark", or empty for the theme's light default.
    std::string variant;
    bool operator==(const ThemeVariant&) const = default;
};
std::optional<ThemeVariant> theme_variant_over(
    std::string_view desktopTheme, bool desktopPrefersDark, WidgetScheme wanted);

// Paints every widget of the screen in the wanted scheme, at once and again whenever the
// desktop's theme changes. The desktop's theme keeps its place; the wanted variant of the same
// theme is loaded over it. GTK's own switch, the settings' prefer-dark flag, is not used: the
// engine reads it as the pages' prefers-color-scheme, and the mail page keeps its own theme.
class WidgetTheme {
public:
    // `screen` is a window's screen: a window always has one, and every screen has settings.
    static std::unique_ptr<WidgetTheme> create(GdkScreen* screen, WidgetScheme);
    ~WidgetTheme();

    WidgetTheme(const WidgetTheme&) = delete;
    WidgetTheme& operator=(const WidgetTheme&) = delete;

    void set_scheme(WidgetScheme);
    WidgetScheme scheme() const { return m_scheme; }

private:
    WidgetTheme(GdkScreen*, GtkSettings*, WidgetScheme);
    void apply();
    static void on_desktop_theme(GtkSettings*, GParamSpec*, gpointer self);

    GRef<GdkScreen> m_screen;
    GRef<GtkSettings> m_settings;
    gulong m_themeHandler { 0 };
    gulong m_preferDarkHandler { 0 };
    WidgetScheme m_scheme { WidgetScheme::Dark };
    // GTK keeps the named themes it loaded for the whole process; this is the one on the screen.
    GRef<GtkCssProvider> m_applied;
};

} // namespace mirel::shell
