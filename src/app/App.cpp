#include "app/App.h"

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
#include "shell/UiThread.h"
#include "state/FlagFiles.h"
#include "state/Settings.h"
#include "views/Scripts.h"
#include "views/WindowControls.h"

#if defined(MIREL_TEST_HOOKS)
#include "app/TestControl.h"
#endif

#include <chrono>
#include <thread>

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
        window.set_icon({ contents.get(), length });
        return;
    }
    if (auto logo = lookup_asset("/assets/logo.png"))
        window.set_icon(logo->bytes);
}

static std::filesystem::path autostart_target()
{
    // Without the path the entry cannot be written; enabling then reports that failure.
    return executable_path().value_or(std::filesystem::path());
}

App::App()
    : m_shell(config::kAppId)
    , m_autostart(Autostart::create(autostart_target().string()))
    , m_notifier(Notifier::create())
    , m_opener(Opener::create())
    , m_dataProtector(DataProtector::create())
    , m_views(*this)
    , m_commandContext { m_state, *m_dataProtector, m_views, *m_opener, m_relay, *m_notifier, *m_autostart,
        *this }
    , m_dispatcher(m_commandContext)
{
    m_shell.on_ready = [this] { return start_up(); };
    m_shell.on_second_launch = [this] { handle_second_launch(); };
    m_shell.on_exit_requested = [this] { handle_exit_requested(); };
}

App::~App()
{
#if defined(MIREL_TEST_HOOKS)
    m_testControl.reset();
#endif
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
    const Settings settings
        = m_state.update_settings([loaded = load_settings()](Settings& current) { current = loaded; });

#if defined(MIREL_TEST_HOOKS)
    m_testControl = TestControl::create(*this);
#endif

    auto profile = local_data_folder(Create::Yes);
    if (!profile)
        return Error::from("the local data folder cannot be resolved");
    // The mail page keeps its session (token included) in local storage. The runtime folder is
    // private to the user and lives in memory, so no session ever reaches the disk in the clear.
    std::filesystem::path localStorage;
    if (const char* runtime = g_getenv("XDG_RUNTIME_DIR"); runtime && g_path_is_absolute(runtime))
        localStorage = std::filesystem::path(runtime) / config::kAppId / "local-storage";
    auto pinned = service_certificate();
    if (pinned.is_error())
        diag_log("setup: " + pinned.error().message);
    GRef<GTlsCertificate> certificate = pinned.is_error() ? nullptr : pinned.release_value();
    m_relay.pin_certificate(certificate);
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
        .pinned_certificate = certificate,
        .pinned_host = config::kServiceHost,
    });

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
        });
    if (!m_mainWindow)
        return Error::from("the main window could not be created");
    set_window_icon(*m_mainWindow);
    m_mainWindow->on_call = [this](shell::BridgeCall&& call) { handle_call(std::move(call)); };
    m_mainWindow->on_close_request = [this] { return handle_close_request(); };
    m_mainWindow->on_resized = [this] { m_views.fit_all_views(); };
    m_mainWindow->on_destroyed = [this] { request_exit(); };
    apply_capture_block(*m_mainWindow, settings.screen_capture_block);

    TRY(m_views.mount_splash());
    diag_log("setup: mount_splash returned ok, waiting for splash_ready");

    start_development_seed();
    // FIXME: the tray icon and its menu are not built yet; until they are, a window hidden to
    // the tray comes back through a second launch of the program.
    return {};
}

void App::handle_call(shell::BridgeCall&& call)
{
    m_dispatcher.dispatch({ std::move(call.command), std::move(call.args), std::move(call.page_address),
                              std::move(call.window_label), std::move(call.view_label) },
        [reply = std::move(call.reply)](CommandReply answer) {
            if (answer.is_error())
                reply->reject(answer.error().message);
            else
                reply->resolve(answer.value());
        });
}

void App::start_development_seed()
{
    const char* dev = g_getenv("MIREL_DEV");
    const char* seed = g_getenv("MIREL_DEV_SEED");
    if (!dev || !seed || !g_utf8_validate(dev, -1, nullptr) || !g_utf8_validate(seed, -1, nullptr))
        return;
    std::thread([this, text = std::string(seed)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1800));
        shell::post_to_ui([this, text] {
            auto value = nlohmann::json::parse(text, nullptr, false);
            if (value.is_discarded())
                return;
            auto member = [&](const char* name) -> std::string {
                if (value.is_object() && value.contains(name) && value[name].is_string())
                    return value[name].get<std::string>();
                return {};
            };
            (void)m_views.mount_mail(
                handoff_script(member("user"), member("priv"), member("pub"), member("enc")));
        });
    }).detach();
}

shell::CloseDecision App::handle_close_request()
{
    const Settings settings = m_state.settings();
    if (!settings.close_to_tray)
        return shell::CloseDecision::Allow;
    m_views.hide_main_window_to_tray(settings.lock_on_close ? Lock::Yes : Lock::No);
    return shell::CloseDecision::Refuse;
}

void App::handle_exit_requested()
{
    if (m_state.settings().clear_session_on_quit)
        write_flag(kForgetFlag);
}

void App::handle_second_launch()
{
    if (auto* window = main_window()) {
        window->show();
        window->deiconify();
        window->present();
    }
}

} // namespace mirel
