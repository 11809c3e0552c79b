#pragma once

#include "shell/WidgetTheme.h"

#include <string>
#include <string_view>

namespace mirel {

// The start of the local pages' initialisation script: the light theme marks the root
// element before the page's own scripts run; every other theme is the pages' dark default.
std::string theme_script(std::string_view uiTheme);
// The program's dialogs and menus follow the same theme: light for "light", dark otherwise.
shell::WidgetScheme widget_scheme(std::string_view uiTheme);

} // namespace mirel
