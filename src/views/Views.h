#pragma once

#include "core/Result.h"
#include "core/ViewLabel.h"
#include "shell/ShellWindow.h"

#include <functional>
#include <string>

namespace mirel {

struct Account;
class ViewHost;

// How the plain sign-in page is shown where a sign-in view is already up.
enum class SignInPage {
    // The shown sign-in view stays, with whatever its form holds.
    KeepShown,
    // A new page takes its place: the plain form in place of a lock page.
    Fresh,
};

// The child views of the main window (ViewLabel). Each mount adds its view before it closes the
// others, so the window is never without one, and logs its progress to startup.log. A mount that
// finds no main window succeeds without effect.
//
// Views decides nothing about sessions: which view a sign-in, a lock or a switch shows is the
// session flow's (commands/SessionFlow.h), which calls the three show_ functions.
class Views {
public:
    explicit Views(ViewHost&);

    Result<void> mount_splash();
    // The mail view of the session that the hand-off script carries. A mail view already shown
    // is closed first, so that the new view starts with the new session.
    Result<void> show_mail(const std::string& handoffScript);
    // The sign-in view in unlock mode for this account, in place of any sign-in view shown.
    Result<void> show_lock_page(const Account&);
    Result<void> show_sign_in(SignInPage);
    bool has_view(ViewLabel) const;
    void fit_all_views();
    // Paints the program's dialogs and menus in the saved theme, at once.
    void follow_theme();

    // Runs when the mail view navigates to the service's own sign-in; the session flow decides
    // what follows. The navigation itself is refused.
    std::function<void()> on_service_sign_in;

    // Closing the main window to the tray: hides it, or minimises it where the desktop shows no
    // tray that could bring it back.
    void hide_main_window_to_tray();

    // Runs a view task on the UI thread after the current command or handler has returned; no
    // view is ever created or closed inside the handling of a page's call.
    void defer_to_ui(std::function<void()> task);

    shell::ShellWindow* main_window() const;

private:
    // Whether a view of the same label that is already shown stays or gives way to a new one.
    enum class Shown { Keep, Replace };
    Result<void> mount(const char* name, ViewLabel, const std::function<shell::ViewOptions()>& buildView,
        Shown, std::initializer_list<ViewLabel> replaces, const std::function<bool()>& addressParses = {});
    Result<void> mount_auth(std::string pageScript, Shown);
    void fit_view(ViewLabel);
    void close_view(ViewLabel);
    std::string local_page_background() const;
    std::string theme_script() const;
    enum class Page { Local, Mail };
    shell::NavigationDecision decide_navigation(const shell::NavigationRequest&, Page);

    ViewHost& m_host;
};

} // namespace mirel
