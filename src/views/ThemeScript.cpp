#include "views/ThemeScript.h"

namespace mirel {

std::string theme_script(std::string_view uiTheme)
{
    if (uiTheme == "light")
        return "document.documentElement.classList.add('light');";
    return {};
}

} // namespace mirel
