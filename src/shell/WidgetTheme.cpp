/*
 * Lays a light or dark variant of the desktop's GTK theme over one screen when the desktop's own
 * scheme differs from the wanted one, and takes it off again when they agree. The choice depends
 * on the theme's name, the prefer-dark setting and the wanted scheme alone; apply() turns it into
 * a style provider. Creation, a change of scheme and a notify signal from either setting all lead
 * to apply(), which keeps at most one such provider on the screen.
 */
#include "shell/WidgetTheme.h"

#include <algorithm>
#include <cctype>

namespace mirel::shell {

namespace {

    constexpr std::string_view kDarkSuffix = "-dark";

    bool ends_dark(std::string_view name)
    {
        // A name that is nothing but the suffix does not count as dark, so cutting the suffix off
        // never leaves an empty name.
        if (name.size() <= kDarkSuffix.size())
            return false;
        const std::string_view tail = name.substr(name.size() - kDarkSuffix.size());
        return std::equal(tail.begin(), tail.end(), kDarkSuffix.begin(),
            [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    }

} // namespace

std::optional<ThemeVariant> theme_variant_over(
    std::string_view desktopTheme, bool desktopPrefersDark, WidgetScheme wanted)
{
    const bool namedDark = ends_dark(desktopTheme);
    const bool desktopDark = desktopPrefersDark || namedDark;
    if (desktopDark == (wanted == WidgetScheme::Dark))
        return std::nullopt;
    // "Adwaita-dark" with Light wanted gives "Adwaita" and an empty variant; "Adwaita" with Dark
    // wanted keeps its name and gets "dark".
    std::string name(
        namedDark ? desktopTheme.substr(0, desktopTheme.size() - kDarkSuffix.size()) : desktopTheme);
    if (name.empty())
        name = "Adwaita";
    return ThemeVariant { std::move(name), wanted == WidgetScheme::Dark ? "dark" : "" };
}

WidgetTheme::WidgetTheme(GdkScreen* screen, GtkSettings* settings, WidgetScheme scheme)
    : m_screen(retain_gref(screen))
    , m_settings(retain_gref(settings))
    , m_scheme(scheme)
{
}

std::unique_ptr<WidgetTheme> WidgetTheme::create(GdkScreen* screen, WidgetScheme scheme)
{
    GtkSettings* settings = gtk_settings_get_for_screen(screen);
    std::unique_ptr<WidgetTheme> theme(new WidgetTheme(screen, settings, scheme));
    // Both handlers hold the bare pointer, so the destructor must disconnect them before the
    // object goes.
    theme->m_themeHandler = g_signal_connect(
        settings, "notify::gtk-theme-name", G_CALLBACK(&WidgetTheme::on_desktop_theme), theme.get());
    theme->m_preferDarkHandler = g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
        G_CALLBACK(&WidgetTheme::on_desktop_theme), theme.get());
    theme->apply();
    return theme;
}

WidgetTheme::~WidgetTheme()
{
    disconnect_handler(m_settings.get(), m_themeHandler);
    disconnect_handler(m_settings.get(), m_preferDarkHandler);
    if (m_applied)
        gtk_style_context_remove_provider_for_screen(m_screen.get(), GTK_STYLE_PROVIDER(m_applied.get()));
}

void WidgetTheme::set_scheme(WidgetScheme scheme)
{
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    apply();
}

void WidgetTheme::on_desktop_theme(GtkSettings*, GParamSpec*, gpointer self)
{
    static_cast<WidgetTheme*>(self)->apply();
}

void WidgetTheme::apply()
{
    char* name = nullptr;
    gboolean preferDark = FALSE;
    g_object_get(
        m_settings.get(), "gtk-theme-name", &name, "gtk-application-prefer-dark-theme", &preferDark, nullptr);
    GCharPtr themeName(name);
    const std::optional<ThemeVariant> over
        = theme_variant_over(themeName ? themeName.get() : "", preferDark != FALSE, m_scheme);
    GtkCssProvider* wanted = over ? gtk_css_provider_get_named(
                                 over->name.c_str(), over->variant.empty() ? nullptr : over->variant.c_str())
                                  : nullptr;
    // GTK returns the same provider for the same name and variant, so equal pointers, or null on
    // both sides, mean that nothing has to change.
    if (wanted == m_applied.get())
        return;
    if (m_applied)
        gtk_style_context_remove_provider_for_screen(m_screen.get(), GTK_STYLE_PROVIDER(m_applied.get()));
    m_applied = wanted ? retain_gref(wanted) : GRef<GtkCssProvider>();
    // GTK 3 loads the desktop's theme at the settings' priority: just above it, below the
    // program's own style sheets and the user's.
    if (m_applied)
        gtk_style_context_add_provider_for_screen(
            m_screen.get(), GTK_STYLE_PROVIDER(m_applied.get()), GTK_STYLE_PROVIDER_PRIORITY_SETTINGS + 1);
}

} // namespace mirel::shell
