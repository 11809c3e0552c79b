/*
 * Turns the theme name into a page script and a widget scheme; only the exact text "light" selects
 * light.
 */
#include "views/ThemeScript.h"

namespace mirel {

std::string theme_script(std::string_view uiTheme)
{
    if (uiTheme == "light")
        return "document.documentElement.classList.add('light');";
    return {};
}

shell::WidgetScheme widget_scheme(std::string_view uiTheme)
{
    return uiTheme == "light" ? shell::WidgetScheme::Light : shell::WidgetScheme::Dark;
}

} // namespace mirel
