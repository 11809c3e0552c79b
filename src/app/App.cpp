#include "app/App.h"

#include "commands/Commands.h"
#include "core/AppIcon.h"
#include "core/AssetBundle.h"
#include "core/BuildConfig.h"
#include "core/DataFolders.h"
#include "core/DiagLog.h"
#include "core/ServiceCertificate.h"
#include "platform/Autostart.h"
#include "platform/DataProtector.h"
#include "platform/Notifier.h"
#include "platform/Opener.h"
#include "shell/DownloadController.h"
#include "state/FlagFiles.h"
#include "state/Settings.h"
#include "system/Tray.h"
#include "system/TrayHostWatcher.h"
#include "views/ThemeScript.h"
#include "views/WindowControls.h"

#if defined(MIREL_TEST_HOOKS)
#include "app/TestControl.h"
#endif

namespace mirel {

// The application's icon: by its name where the installed icon theme has it, otherwise from its
// file; the bundled logo when neither is there.
static void set_window_icon(shell::ShellWindow& window)
{
    const std::string& icon = app_icon();
    if (!icon.empty() && !g_path_is_absolute(icon.c_str())) {
        window.set_icon_name(icon);
        return;
    }
    char* raw = nullptr;
    gsize length = 0;
    if (!icon.empty() && g_file_get_contents(icon.c_str(), &raw, &length, nullptr)) {
        GCharPtr contents(raw);
        window.set_icon(std::string(contents.get(), length));
        return;
    }
    if (auto logo = lookup_asset("/assets/logo.png"))
        window.set_icon(std::string(logo->bytes));
}

static std::filesystem::path autostart_target()
{
    // Without the path the entry cannot be written; enabling then reports that failure.
    return executable_path().value_or(std::filesystem::path());
}

App::App(std::optional<std::string> developmentSeed)
    : m_shell(config::kAppId)
    , m_autostart(Autostart::create(autostart_target().string()))
    , m_notifier(Notifier::create())
    , m_opener(Opener::create())
    , m_dataProtector(DataProtector::create())
    , m_developmentSeed(std::move(developmentSeed))
    , m_views(*this)
    , m_session(m_state, *m_dataProtector, m_views)
    , m_commandContext { m_state, m_session, m_views, *m_opener, m_relay, *m_notifier, *m_autostart, *this }
    , m_dispatcher(m_commandContext)
{
    m_shell.on_ready = [this] { return start_up(); };
    m_shell.on_second_launch = [this](const std::string& token) { handle_second_launch(token); };
    m_shell.on_exit_requested = [this] { handle_exit_requested(); };
}

App::~App()
{
#if defined(MIREL_TEST_HOOKS)
    m_testControl.reset();
#endif
    if (m_iconIdle)
        g_source_remove(m_iconIdle);
    if (m_seedTimeout)
        g_source_remove(m_seedTimeout);
    m_tray.reset();
    m_trayHosts.reset();
    m_downloads.reset();
    m_mainWindow.reset();
    m_engine.reset();
}

shell::ShellWindow* App::main_window() const
{
    if (!m_mainWindow || m_mainWindow->destroyed())
        return nullptr;
    return m_mainWindow.get();
}

int App::run(int argc, char** argv) { return m_shell.run(argc, argv); }

void App::request_exit() { m_shell.request_exit(); }

void App::request_restart() { m_shell.request_restart(); }

Result<void> App::start_up()
{
    diag_log_reset();
    diag_log("setup: start");
    apply_pending_flags();
    // A run that ended while locked (a quit, a log-out, a crash) starts locked.
    m_state.set_locked(has_flag(kLockedFlag));
    const Settings settings
        = m_state.update_settings([loaded = load_settings()](Settings& current) { current = loaded; });

#if defined(MIREL_TEST_HOOKS)
    // The tests name the control's socket; a test build started without one has no control.
    if (const char* path = g_getenv("MIREL_TEST_CONTROL"); path && *path)
        m_testControl = TRY(TestControl::create(*this, path));
#endif

    auto profile = local_data_folder(Create::Yes);
    if (!profile)
        return Error::from("the local data folder cannot be resolved");
    // The mail page keeps its session (token included) in local storage. The runtime folder is
    // private to the user and lives in memory, so no session ever reaches the disk in the clear.
    const std::filesystem::path localStorage = local_storage_folder().value_or(std::filesystem::path());
    m_engine = shell::WebEngine::create({
        .profile_folder = *profile,
        .local_storage_folder = localStorage,
        .asset_scheme = config::kAssetScheme,
        .asset_host = config::kAssetHost,
        .serve =
            [](const std::string& path) {
                auto asset = serve_asset(path);
                if (!asset)
                    return shell::SchemeResponse { 404, "text/plain", "not found", {} };
                shell::SchemeResponse response { asset->status, asset->content_type, std::move(asset->body),
                    {} };
                if (asset->content_security_policy)
                    response.headers.emplace_back("Content-Security-Policy", *asset->content_security_policy);
                return response;
            },
    });

    // Asked now, so that the answer is there when the window is first closed or started hidden.
    m_trayHosts = TrayHostWatcher::create(
        g_application_get_dbus_connection(G_APPLICATION(m_shell.gtk())), gdk_display_get_default());
    m_trayHosts->on_changed = [this] { handle_tray_presence_changed(); };

    m_mainWindow = shell::ShellWindow::create(m_shell.gtk(), *m_engine,
        {
            .label = "main",
            .title = "mirel",
            .width = 1080,
            .height = 740,
            .min_width = 940,
            .min_height = 640,
            .decorated = false,
            .centered = true,
            .resizable = true,
            .visible = !settings.start_hidden,
            .widget_scheme = widget_scheme(settings.ui_theme),
        });
    m_mainWindow->on_call = [this](shell::BridgeCall&& call) { handle_call(std::move(call)); };
    m_mainWindow->on_close_request = [this] { return handle_close_request(); };
    m_mainWindow->on_resized = [this] { m_views.fit_all_views(); };
    m_mainWindow->on_destroyed = [this] { request_exit(); };
    apply_capture_block(*m_mainWindow, settings.screen_capture_block);
    m_downloads = shell::DownloadController::create(m_engine->context(),
        [this](WebKitWebView* webView, const char* address) -> std::optional<shell::DownloadSource> {
            auto* window = main_window();
            auto* view = window ? window->view_showing(webView) : nullptr;
            if (!view)
                return std::nullopt;
            return shell::DownloadSource { window->gtk(), view->takes_downloads(),
                view->started_by_user(address), view->last_user_action_us(), view->keyboard() };
        });

    TRY(m_views.mount_splash());
    diag_log("setup: mount_splash returned ok, waiting for splash_ready");
    // The service is first reached after the splash (or by the development seed, next). Parsing
    // the certificate loads the TLS library, which the splash does not need: done before the
    // splash view, it held back the start of the view's web process by some tens of ms.
    pin_service_certificate();

    start_development_seed();
    build_tray(settings);
    // Only the task bar and the window list show the icon, and they can wait for it: reading,
    // decoding and scaling it before the splash view would hold back the web process's launch,
    // and decoding it on the UI thread would hold back the replies the web process waits for.
    m_iconIdle = g_idle_add_full(G_PRIORITY_LOW, &App::set_icon_when_idle, this, nullptr);
    return {};
}

void App::pin_service_certificate()
{
    auto pinned = service_certificate();
    if (pinned.is_error()) {
        diag_log("setup: " + pinned.error().message);
        return;
    }
    GRef<GTlsCertificate> certificate = pinned.release_value();
    m_engine->pin_certificate(certificate.get(), config::kServiceHost);
    m_relay.pin_certificate(std::move(certificate));
}

gboolean App::set_icon_when_idle(gpointer self)
{
    auto* app = static_cast<App*>(self);
    app->m_iconIdle = 0;
    if (auto* window = app->main_window())
        set_window_icon(*window);
    return G_SOURCE_REMOVE;
}

void App::build_tray(const Settings& settings)
{
    std::string icon;
    if (auto logo = lookup_asset("/assets/logo.png"))
        icon = std::string(logo->bytes);
    m_tray = Tray::create({
        .icon_name = config::kAppId,
        .icon_png = std::move(icon),
        // The runtime folder is private to the user and emptied at log-out.
        .icon_folder = std::filesystem::path(g_get_user_runtime_dir()) / config::kAppId / "icons",
        .capture_checked = settings.screen_capture_block,
        .on_action = [this](TrayAction action) { handle_tray_action(action); },
    });
}

void App::handle_tray_action(TrayAction action)
{
    switch (action) {
    case TrayAction::Show:
        // The view is left as it is: a locked session stays locked. The tray's menu comes over
        // D-Bus (dbusmenu) without an activation token, so on Wayland the toolkit asks the
        // compositor for one itself.
        show_main_window();
        return;
    case TrayAction::SignOut:
        m_session.sign_out();
        return;
    case TrayAction::Capture: {
        // From the stored setting, not from the check mark, which a page's change leaves stale.
        bool enabled = false;
        save_settings(m_state.update_settings([&](Settings& current) {
            current.screen_capture_block = !current.screen_capture_block;
            enabled = current.screen_capture_block;
        }));
        if (auto* window = main_window())
            apply_capture_block(*window, enabled);
        m_tray->set_capture_checked(enabled);
        return;
    }
    case TrayAction::Diagnostics:
        if (auto folder = data_folder(Create::Yes))
            m_opener->open_folder(*folder);
        return;
    case TrayAction::Quit:
        request_exit();
        return;
    }
}

bool App::tray_available() const { return m_trayHosts && tray_reachable(m_trayHosts->presence()); }

void App::handle_tray_presence_changed()
{
    // A hidden window (started hidden, or closed to a tray that has gone away) that no tray can
    // bring back is shown minimised, so that the task bar or dock reaches it.
    auto* window = main_window();
    if (!window || !m_trayHosts->settled() || tray_available() || window->state().visible)
        return;
    window->minimize();
    window->show();
}

void App::show_main_window(const std::string& activationToken)
{
    if (auto* window = main_window()) {
        window->show();
        window->deiconify();
        window->present(activationToken);
    }
}

void App::handle_call(shell::BridgeCall&& call)
{
    m_dispatcher.dispatch(call, [reply = std::move(call.reply)](CommandReply answer) {
        if (answer.is_error())
            reply->reject(answer.error().message);
        else
            reply->resolve(answer.value());
    });
}

void App::start_development_seed()
{
    if (m_developmentSeed)
        m_seedTimeout = g_timeout_add(1800, &App::show_development_seed, this);
}

gboolean App::show_development_seed(gpointer self)
{
    auto* app = static_cast<App*>(self);
    app->m_seedTimeout = 0;
    auto value = nlohmann::json::parse(*app->m_developmentSeed, nullptr, false);
    if (value.is_discarded())
        return G_SOURCE_REMOVE;
    auto member = [&](const char* name) -> std::string {
        if (value.is_object() && value.contains(name) && value[name].is_string())
            return value[name].get<std::string>();
        return {};
    };
    app->m_session.show_development_session(
        Account { {}, member("user"), member("priv"), member("pub"), member("enc") });
    return G_SOURCE_REMOVE;
}

shell::CloseDecision App::handle_close_request()
{
    return m_session.close_to_tray() ? shell::CloseDecision::Refuse : shell::CloseDecision::Allow;
}

void App::handle_exit_requested()
{
    if (m_state.settings().clear_session_on_quit)
        write_flag(kForgetFlag);
}

void App::handle_second_launch(const std::string& activationToken) { show_main_window(activationToken); }

} // namespace mirel
