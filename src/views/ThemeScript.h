#pragma once

#include <string>
#include <string_view>

namespace mirel {

// The start of the local pages' initialisation script: the light theme marks the root
// element before the page's own scripts run; every other theme is the pages' dark default.
std::string theme_script(std::string_view uiTheme);

} // namespace mirel
