/*
 * Puts the splash, sign-in and mail pages into the main window as child views, one label per page.
 * Each mount function describes its view and hands it to the shared mount(), which adds it if its
 * label is absent, sizes it and then closes the views it replaces. The mail view's navigation
 * handler leads back here: a sign-in address queues mount_auth, which in turn closes the mail
 * view.
 */
#include "views/ViewMounting.h"

#include "core/App.h"
#include "core/AppState.h"
#include "core/BuildConfig.h"
#include "core/DiagLog.h"
#include "platform/Opener.h"
#include "shell/ShellWindow.h"
#include "shell/UiThread.h"
#include "state/AccountStore.h"
#include "views/MailShellScript.h"
#include "views/NavigationPolicy.h"
#include "views/Scripts.h"
#include "views/ThemeScript.h"

#include <glib.h>


namespace mirel {

namespace {

// fit_all_views walks this list, so a label used by a mount but absent here would not be resized
// with the others.
constexpr const char* kLabels[] = { "splash", "auth", "mail" };

std::string local_page(const char* file)
{
    return std::string(config::kAssetScheme) + "://" + config::kAssetHost + "/" + file;
}

std::string current_theme()
{
    // Before the shared state exists the pages start dark.
    auto* state = app_state();
    return state ? state->settings().ui_theme : std::string();
}

std::string current_theme_script()
{
    return theme_script(current_theme());
}

// The local pages' own backgrounds, shown until they paint.
std::string local_page_background()
{
    return current_theme() == "light" ? "#ffffff" : "#0b0b0b";
}

shell::NavigationDecision allow_navigation(const std::string& address)
{
    // Only the address is passed, so the default context applies: a top-level navigation, started
    // by the user, with no requester. An address of another web site therefore goes to the
    // external handler.
    switch (decide_mail_navigation(address)) {
    case NavigationVerdict::Allow:
        return shell::NavigationDecision::Allow;
    case NavigationVerdict::DenyAndShowSignIn:
        // mount_auth closes the mail view, the very view whose navigation is being decided, so it
        // has to wait until this handler has returned.
        defer_to_ui([] { (void)mount_auth(App::instance(), Lock::No); });
        return shell::NavigationDecision::Deny;
    case NavigationVerdict::DenyAndOpenExternally:
        open_externally(address);
        return shell::NavigationDecision::Deny;
    case NavigationVerdict::Deny:
        return shell::NavigationDecision::Deny;
    }
    return shell::NavigationDecision::Deny;
}

// The parts shared by the three mounts: look up the window, add the view when it is missing,
// fit it and close the views it replaces.
Outcome mount(App& app, const char* name, const std::function<shell::ViewOptions()>& buildView,
    std::initializer_list<const char*> replaces, const std::function<bool()>& addressParses = {})
{
    const std::string prefix = std::string(name) + ": ";
    diag_log(prefix + "start");
    shell::ShellWindow* window = app.main_window();
    if (!window) {
        diag_log(prefix + "no main window");
        return Outcome::success();
    }
    // The options are built even when the view already exists, because their label is what the
    // look-up needs; in that case the rest of them is dropped and the shown view keeps its old
    // script and address.
    shell::ViewOptions options = buildView();
    if (!window->view(options.label)) {
        auto rect = child_rect(*window);
        if (auto* failure = std::get_if<std::string>(&rect)) {
            diag_log(prefix + "child_rect failed: " + *failure);
            return Outcome::failure(*failure);
        }
        if (addressParses && !addressParses()) {
            diag_log(prefix + "failed to parse inbox url");
            return Outcome::success();
        }
        // A failure returns before the loop below, so the views that were to be replaced stay
        // open.
        if (auto failure = window->add_view(std::move(options), std::get<shell::Rect>(rect))) {
            diag_log(prefix + "add_child failed: " + *failure);
            return Outcome::failure(*failure);
        }
    }
    // Also reached for a view that was already there, whose size may date from an earlier window
    // size.
    fit_view(app, options.label);
    for (const char* label : replaces)
        close_view(app, label);
    diag_log(prefix + "ok");
    return Outcome::success();
}

} // namespace

std::variant<shell::Rect, std::string> child_rect(const shell::ShellWindow& window)
{
    auto scale = window.scale_factor();
    // The scale is a divisor below, so zero and negative values are refused along with a missing
    // one.
    if (!scale || *scale <= 0)
        return std::string("the window's scale factor cannot be read");
    auto size = window.inner_size();
    if (!size)
        return std::string("the window's inner size cannot be read");
    // Dividing by the scale turns the window's size into the units the views use: 1200 by 800 at
    // scale 2 gives 600 by 400.
    return shell::Rect { 0, 0, size->first / static_cast<double>(*scale), size->second / static_cast<double>(*scale) };
}

void fit_view(App& app, const std::string& label)
{
    shell::ShellWindow* window = app.main_window();
    shell::ShellView* view = window ? window->view(label) : nullptr;
    if (!view)
        return;
    auto scale = window->scale_factor();
    auto size = window->inner_size();
    // Without a usable scale or size the view keeps its present bounds.
    if (!scale || *scale <= 0 || !size)
        return;
    view->set_position(0, 0);
    view->set_size(size->first / static_cast<double>(*scale), size->second / static_cast<double>(*scale));
}

void fit_all_views(App& app)
{
    for (const char* label : kLabels)
        fit_view(app, label);
}

void close_view(App& app, const std::string& label)
{
    if (shell::ShellWindow* window = app.main_window())
        window->close_view(label);
}

Outcome mount_splash(App& app)
{
    return mount(app, "mount_splash", [] {
        return shell::ViewOptions { .label = "splash", .url = local_page("splash.html"), .initialization_script = current_theme_script(),
            .background_color = local_page_background() };
    }, {});
}

Outcome mount_auth(App& app, Lock lock)
{
    return mount(app, "mount_auth", [lock] {
        std::string script = current_theme_script();
        if (lock == Lock::Yes) {
            // With no current account the page gets the theme script alone, without the lock
            // object.
            if (auto account = current_account(load_accounts()))
                script += lock_script(*account);
        }
        return shell::ViewOptions { .label = "auth", .url = local_page("index.html"), .initialization_script = std::move(script),
            .background_color = local_page_background() };
    }, { "mail", "splash" });
}

Outcome mount_mail(App& app, const std::string& handoffScript)
{
    const std::string address = std::string(config::kServiceOrigin) + "/inbox.html";
    // The lambdas capture by reference, which holds because mount() calls them before it returns
    // and does not keep them.
    return mount(app, "mount_mail", [&] {
        return shell::ViewOptions {
            .label = "mail",
            .url = address,
            .initialization_script = handoffScript + "\n" + mail_shell_script(),
            .autoplay_without_gesture = true,
            .background_color = "#0b0b0b",
            .decide_navigation = &allow_navigation,
        };
    }, { "auth", "splash" }, [&] { return g_uri_is_valid(address.c_str(), G_URI_FLAGS_NONE, nullptr); });
}

void remount_mail(App& app, const std::string& handoffScript)
{
    // mount() keeps a view whose label is already present, so without this close the new hand-off
    // script would never be used.
    close_view(app, "mail");
    (void)mount_mail(app, handoffScript);
}

void defer_to_ui(std::function<void()> task)
{
    // Queued behind the current turn of the event loop, so it runs after the call that asked
    // for it has been answered; tasks keep the order in which they were asked for.
    shell::post_to_ui(std::move(task));
}

} // namespace mirel
