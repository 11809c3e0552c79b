#pragma once

#include "core/Result.h"
#include "shell/ShellWindow.h"

#include <functional>
#include <string>

namespace mirel {

class ViewHost;

enum class Lock { No, Yes };

// The child views of the main window: "splash", "auth" (the sign-in page) and "mail". Each
// mount adds its view before it closes the others, so the window is never without one, and
// logs its progress to startup.log. A mount that finds no main window succeeds without effect.
class Views {
public:
    explicit Views(ViewHost&);

    Result<void> mount_splash();
    Result<void> mount_auth(Lock);
    Result<void> mount_mail(const std::string& handoffScript);
    // Closes the mail view first, so the new view starts with the new session.
    void remount_mail(const std::string& handoffScript);
    // Closes the sign-in view first, so that the new one starts with its own script: a lock
    // page of another account, or the plain form in place of a lock page.
    Result<void> remount_auth(Lock);
    bool has_view(const std::string& label) const;
    void close_view(const std::string& label);
    void fit_view(const std::string& label);
    void fit_all_views();
    // Paints the program's dialogs and menus in the saved theme, at once.
    void follow_theme();

    // Closing the main window to the tray: hides it (minimises it where the desktop shows no
    // tray that could bring it back), and with Lock::Yes then replaces the
    // session by the locked sign-in view. The lock is deferred so the window is hidden first.
    void hide_main_window_to_tray(Lock);

    // Runs a view task on the UI thread after the current command or handler has returned; no
    // view is ever created or closed inside the handling of a page's call.
    void defer_to_ui(std::function<void()> task);

    shell::ShellWindow* main_window() const;

private:
    Result<void> mount(const char* name, const std::function<shell::ViewOptions()>& buildView,
        std::initializer_list<const char*> replaces, const std::function<bool()>& addressParses = {});
    std::string local_page_background() const;
    std::string theme_script() const;
    enum class Page { Local, Mail };
    shell::NavigationDecision decide_navigation(const shell::NavigationRequest&, Page);

    ViewHost& m_host;
};

} // namespace mirel
