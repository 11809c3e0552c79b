#include "views/Views.h"

#include "core/AccessRules.h"
#include "core/BuildConfig.h"
#include "core/DiagLog.h"
#include "core/PageColours.h"
#include "platform/Opener.h"
#include "shell/ShellWindow.h"
#include "shell/UiThread.h"
#include "state/AppState.h"
#include "state/ZoomLevel.h"
#include "views/MailShellScript.h"
#include "views/NavigationPolicy.h"
#include "views/Scripts.h"
#include "views/ThemeScript.h"
#include "views/ViewHost.h"

namespace mirel {

namespace {

    int change_zoom(shell::ZoomChange change, int current)
    {
        int level = kDefaultZoomPercent;
        if (change == shell::ZoomChange::In)
            level = zoom_in(current);
        else if (change == shell::ZoomChange::Out)
            level = zoom_out(current);
        if (level != current)
            save_zoom_percent(level);
        return level;
    }

    std::string local_page(const char* file)
    {
        return std::string(config::kAssetScheme) + "://" + config::kAssetHost + "/" + file;
    }

} // namespace

Views::Views(ViewHost& host)
    : m_host(host)
{
}

shell::ShellWindow* Views::main_window() const { return m_host.main_window(); }

std::string Views::theme_script() const { return mirel::theme_script(m_host.state().settings().ui_theme); }

std::string Views::local_page_background() const
{
    return m_host.state().settings().ui_theme == "light" ? colours::kLightGround : colours::kDarkGround;
}

shell::NavigationDecision Views::decide_navigation(const shell::NavigationRequest& request, Page page)
{
    using Stage = shell::NavigationStage;
    const std::string& address = request.address;
    const NavigationContext context { .top_level = request.stage == Stage::TopLevel,
        .user_gesture = request.user_gesture,
        .requester = request.requester };
    NavigationVerdict verdict = NavigationVerdict::Deny;
    if (page == Page::Local) {
        // The local pages hold the lock object and the password: nothing but the program's own
        // pages loads there, in any frame, and it is refused before any request leaves.
        verdict = decide_local_navigation(address, context);
    } else {
        switch (request.stage) {
        case Stage::Started:
            // Proceeds, and is decided once its frame is known.
            verdict = NavigationVerdict::Allow;
            break;
        case Stage::SubFrame:
            // No page of another origin may frame the program's own pages (their frame-ancestors
            // policy does not hold for the program's scheme).
            verdict = is_local_page_address(address) ? NavigationVerdict::Deny : NavigationVerdict::Allow;
            break;
        case Stage::FollowedLink:
        case Stage::TopLevel:
            verdict = decide_mail_navigation(address, context);
            break;
        }
    }
    switch (verdict) {
    case NavigationVerdict::Allow:
        return shell::NavigationDecision::Allow;
    case NavigationVerdict::DenyAndShowSignIn:
        if (on_service_sign_in)
            on_service_sign_in();
        return shell::NavigationDecision::Deny;
    case NavigationVerdict::DenyAndOpenExternally:
        m_host.opener().open_address(address);
        return shell::NavigationDecision::Deny;
    case NavigationVerdict::Deny:
        return shell::NavigationDecision::Deny;
    }
    return shell::NavigationDecision::Deny;
}

// The parts shared by the mounts: look up the window, add the view when it is missing (or in
// place of the shown one), fit it and close the views it replaces.
Result<void> Views::mount(const char* name, ViewLabel label,
    const std::function<shell::ViewOptions()>& buildView, Shown shown,
    std::initializer_list<ViewLabel> replaces, const std::function<bool()>& addressParses)
{
    const std::string prefix = std::string(name) + ": ";
    diag_log(prefix + "start");
    shell::ShellWindow* window = main_window();
    if (!window) {
        diag_log(prefix + "no main window");
        return {};
    }
    shell::ViewOptions options = buildView();
    options.label = label_text(label);
    const bool isShown = has_view(label);
    if (!isShown || shown == Shown::Replace) {
        auto rect = window->content_rect();
        if (rect.is_error()) {
            diag_log(prefix + "child_rect failed: " + rect.error().message);
            return rect.release_error();
        }
        if (addressParses && !addressParses()) {
            diag_log(prefix + "failed to parse inbox url");
            return {};
        }
        // A shown view is closed only once its successor is in the window.
        auto added = isShown ? window->replace_view(std::move(options), rect.value())
                             : window->add_view(std::move(options), rect.value());
        if (added.is_error()) {
            diag_log(prefix + "add_child failed: " + added.error().message);
            return added;
        }
    }
    fit_view(label);
    for (ViewLabel replaced : replaces)
        close_view(replaced);
    diag_log(prefix + "ok");
    return {};
}

void Views::fit_view(ViewLabel label)
{
    shell::ShellWindow* window = main_window();
    shell::ShellView* view = window ? window->view(std::string(label_text(label))) : nullptr;
    if (!view)
        return;
    auto rect = window->content_rect();
    if (rect.is_error())
        return;
    view->set_position(rect.value().x, rect.value().y);
    view->set_size(rect.value().width, rect.value().height);
}

void Views::fit_all_views()
{
    for (ViewLabel label : kViewLabels)
        fit_view(label);
}

void Views::follow_theme()
{
    if (shell::ShellWindow* window = main_window())
        window->set_widget_scheme(widget_scheme(m_host.state().settings().ui_theme));
}

void Views::close_view(ViewLabel label)
{
    if (shell::ShellWindow* window = main_window())
        window->close_view(std::string(label_text(label)));
}

Result<void> Views::mount_splash()
{
    return mount("mount_splash", ViewLabel::Splash,
        [this] {
            return shell::ViewOptions { .url = local_page("splash.html"),
                .initialization_script = theme_script(),
                .background_color = local_page_background(),
                .decide_navigation = [this](const shell::NavigationRequest& request) {
                    return decide_navigation(request, Page::Local);
                } };
        },
        Shown::Keep, {});
}

Result<void> Views::mount_auth(std::string pageScript, Shown shown)
{
    return mount("mount_auth", ViewLabel::Auth,
        [&] {
            return shell::ViewOptions { .url = local_page("index.html"),
                .initialization_script = theme_script() + pageScript,
                .background_color = local_page_background(),
                .decide_navigation = [this](const shell::NavigationRequest& request) {
                    return decide_navigation(request, Page::Local);
                } };
        },
        shown, { ViewLabel::Mail, ViewLabel::Splash });
}

Result<void> Views::show_lock_page(const Account& account)
{
    return mount_auth(lock_script(account), Shown::Replace);
}

Result<void> Views::show_sign_in(SignInPage page)
{
    return mount_auth({}, page == SignInPage::Fresh ? Shown::Replace : Shown::Keep);
}

Result<void> Views::show_mail(const std::string& handoffScript)
{
    close_view(ViewLabel::Mail);
    const std::string address = std::string(config::kServiceOrigin) + "/inbox.html";
    return mount(
        "mount_mail", ViewLabel::Mail,
        [&] {
            return shell::ViewOptions {
                .url = address,
                .initialization_script = handoffScript + "\n" + mail_shell_script(),
                .autoplay_without_gesture = true,
                .background_color = colours::kDarkGround,
                .decide_navigation =
                    [this](const shell::NavigationRequest& request) {
                        return decide_navigation(request, Page::Mail);
                    },
                .takes_downloads = true,
                .takes_uploads = true,
                // Every mail view starts at the level last chosen in any of them; the local
                // pages keep 100 %.
                .zoom_percent = load_zoom_percent(),
                .zoom = [](shell::ZoomChange change, int current) { return change_zoom(change, current); },
                .prints = true,
                .spell_checking = true,
                .context_menu = MenuPage::Mail,
            };
        },
        Shown::Keep, { ViewLabel::Auth, ViewLabel::Splash },
        [&] { return g_uri_is_valid(address.c_str(), G_URI_FLAGS_NONE, nullptr); });
}

void Views::hide_main_window_to_tray()
{
    auto* window = main_window();
    if (!window)
        return;
    // Where no tray can bring the window back, a hidden window would leave the program running
    // out of reach: it is minimised instead, so the task bar or dock still shows it.
    if (m_host.tray_available())
        window->hide();
    else
        window->minimize();
}

bool Views::has_view(ViewLabel label) const
{
    shell::ShellWindow* window = main_window();
    return window && window->view(std::string(label_text(label)));
}

void Views::defer_to_ui(std::function<void()> task)
{
    // Queued behind the current turn of the event loop, so it runs after the call that asked
    // for it has been answered; tasks keep the order in which they were asked for.
    shell::post_to_ui(std::move(task));
}

} // namespace mirel
