#pragma once

#include <optional>
#include <string>

namespace mirel::uninstall {

// Whether the system bus offers PackageKit, running or activatable.
bool packagekit_available();

// Asks PackageKit to remove the installed package `name`, letting it ask the user for
// authorisation. Blocks until PackageKit reports the end of the removal. Returns the failure's
// description, or nullopt once the package is removed.
std::optional<std::string> remove_package_with_packagekit(const std::string& name);

// A desktop notification with `body`; failures are ignored (there may be no notification
// service, or no session bus at all).
void notify_user(const std::string& summary, const std::string& body, const std::string& icon);

} // namespace mirel::uninstall
