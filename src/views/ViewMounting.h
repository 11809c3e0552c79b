#pragma once

#include "core/Outcome.h"
#include "shell/ShellView.h"

#include <functional>
#include <string>
#include <variant>

namespace mirel {

class App;
namespace shell {
class ShellWindow;
}

enum class Lock { No, Yes };

// The child views of the main window. Each mount adds its view before it closes the others,
// so the window is never without one, and logs its progress to startup.log. A mount that
// finds no main window succeeds without effect.
Outcome mount_splash(App&);
Outcome mount_auth(App&, Lock);
Outcome mount_mail(App&, const std::string& handoffScript);
// Closes the mail view first, so the new view starts with the new session.
void remount_mail(App&, const std::string& handoffScript);
void close_view(App&, const std::string& label);
void fit_view(App&, const std::string& label);
std::variant<shell::Rect, std::string> child_rect(const shell::ShellWindow&);
void fit_all_views(App&);

// Runs a view task on the UI thread after the current command or handler has returned; no
// view is ever created or closed inside the handling of a page's call.
void defer_to_ui(std::function<void()> task);

} // namespace mirel
