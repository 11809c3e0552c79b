/*
 * Builds the running program and ties its parts together. The constructor registers the commands
 * and hooks the shell's events; run() enters the shell, whose ready event leads to start_up(),
 * which loads the settings, then creates the engine, the main window and the splash view in that
 * order. From then on, page calls go from the window to the Dispatcher, and closing, exit and
 * second launches come back as handlers here. Other code reaches the object through a process-wide
 * pointer that is set for the object's lifetime.
 */
#include "core/App.h"

#include "commands/Dispatcher.h"
#include "core/AppState.h"
#include "core/AssetBundle.h"
#include "core/BuildConfig.h"
#include "core/DataFolders.h"
#include "core/DiagLog.h"
#include "shell/UiThread.h"
#include "state/FlagFiles.h"
#include "state/Settings.h"
#include "views/Scripts.h"
#include "views/ViewMounting.h"
#include "views/WindowControls.h"

#if defined(MIREL_TEST_HOOKS)
#include "core/TestControl.h"
#endif

#include <chrono>
#include <thread>

namespace mirel {

static App* s_instance;

App::App()
    : m_shell(config::kAppId)
{
    // Set first, so that instance() already works for whatever the registrations below run.
    s_instance = this;
    // Facilities, in the order in which they are initialised: the single instance (the
    // application object above), then the command dispatcher and the window handlers.
    Dispatcher& dispatcher = Dispatcher::instance();
    register_settings_commands(dispatcher);
    register_session_commands(dispatcher);
    register_lifecycle_commands(dispatcher);
    register_window_commands(dispatcher);
    register_relay_commands(dispatcher);

    m_shell.on_ready = [this] { return start_up(); };
    m_shell.on_second_launch = [this] { handle_second_launch(); };
    m_shell.on_exit_requested = [this] { handle_exit_requested(); };
}

App::~App()
{
#if defined(MIREL_TEST_HOOKS)
    m_testControl.reset();
#endif
    // The window was created on the engine, so it goes first. The instance pointer is cleared
    // last, which keeps instance() usable while both are torn down.
    m_mainWindow.reset();
    m_engine.reset();
    s_instance = nullptr;
}

App& App::instance()
{
    // Valid only between construction and destruction of the App; there is no null check.
    return *s_instance;
}

shell::ShellWindow* App::main_window() const
{
    // The owning pointer can outlive the window it wraps, so destroyed() is tested too. Callers
    // must check the result each time instead of keeping it.
    if (!m_mainWindow || m_mainWindow->destroyed())
        return nullptr;
    return m_mainWindow.get();
}

int App::run(int argc, char** argv)
{
    return m_shell.run(argc, argv);
}

void App::request_exit()
{
    m_shell.request_exit();
}

void App::request_restart()
{
    m_shell.request_restart();
}

// Returns nullopt on success and a message on failure. The order matters: the settings must be
// registered before they are read, and the engine must exist before the window that is built on
// it.
std::optional<std::string> App::start_up()
{
    diag_log_reset();
    diag_log("setup: start");
    // Flags left by an earlier run, such as the one handle_exit_requested() writes, are dealt with
    // before the settings are loaded and the engine is created.
    apply_pending_flags();
    register_app_state(load_settings());
    const Settings settings = app_state()->settings();

#if defined(MIREL_TEST_HOOKS)
    m_testControl = TestControl::create(*this);
#endif

    auto profile = local_data_folder(Create::Yes);
    if (!profile)
        return std::string("the local data folder cannot be resolved");
    // The mail page keeps its session (token included) in local storage. The runtime folder is
    // private to the user and lives in memory, so no session ever reaches the disk in the clear.
    std::filesystem::path localStorage;
    // With the variable unset or holding a relative path, localStorage stays empty and is passed
    // to the engine that way.
    if (const char* runtime = g_getenv("XDG_RUNTIME_DIR"); runtime && g_path_is_absolute(runtime))
        localStorage = std::filesystem::path(runtime) / config::kAppId / "local-storage";
    m_engine = shell::WebEngine::create({
        .profile_folder = *profile,
        .local_storage_folder = localStorage,
        .asset_scheme = config::kAssetScheme,
        .asset_host = config::kAssetHost,
        .serve = [](const std::string& path) {
            auto asset = serve_asset(path);
            if (!asset)
                return shell::SchemeResponse { 404, "text/plain", "not found", {} };
            shell::SchemeResponse response { asset->status, asset->content_type, std::move(asset->body), {} };
            if (asset->content_security_policy)
                response.headers.emplace_back("Content-Security-Policy", *asset->content_security_policy);
            return response;
        },
        .pinned_certificate_pem = config::kServiceCertPem,
        .pinned_host = config::kServiceHost,
    });

    m_mainWindow = shell::ShellWindow::create(m_shell.gtk(), *m_engine, {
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
        return std::string("the main window could not be created");
    if (auto logo = lookup_asset("/assets/logo.png"))
        m_mainWindow->set_icon(logo->bytes);
    // The handlers capture this, which holds because the destructor resets the window before the
    // App is gone.
    m_mainWindow->on_call = [this](shell::BridgeCall&& call) { Dispatcher::instance().dispatch(*this, std::move(call)); };
    m_mainWindow->on_close_request = [this] { return handle_close_request(); };
    m_mainWindow->on_resized = [this] { fit_all_views(*this); };
    m_mainWindow->on_destroyed = [this] { request_exit(); };
    // Applied before the splash is mounted, so the stored setting is in force before the first
    // page is put into the window.
    apply_capture_block(*m_mainWindow, settings.screen_capture_block);

    if (auto outcome = mount_splash(*this); !outcome.ok())
        return outcome.error();
    diag_log("setup: mount_splash returned ok, waiting for splash_ready");

    start_development_seed();
    // FIXME: the tray icon and its menu are not built yet; until they are, a window hidden to
    // the tray comes back through a second launch of the program.
    return std::nullopt;
}

void App::start_development_seed()
{
    const char* dev = g_getenv("MIREL_DEV");
    const char* seed = g_getenv("MIREL_DEV_SEED");
    // Both variables must be set and valid UTF-8; otherwise nothing is scheduled.
    if (!dev || !seed || !g_utf8_validate(dev, -1, nullptr) || !g_utf8_validate(seed, -1, nullptr))
        return;
    // The detached thread owns a copy of the text, since it outlives this call. It only waits 1.8
    // seconds and then hands over to the UI thread, where views may be touched.
    std::thread([text = std::string(seed)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1800));
        shell::post_to_ui([text] {
            // Parsing with exceptions turned off gives a discarded value for malformed text, which
            // ends the seed quietly.
            auto value = nlohmann::json::parse(text, nullptr, false);
            if (value.is_discarded())
                return;
            // A missing or non-string member becomes an empty string, so {"user":"a","priv":5}
            // yields "a" and three empty values.
            auto member = [&](const char* name) -> std::string {
                if (value.is_object() && value.contains(name) && value[name].is_string())
                    return value[name].get<std::string>();
                return {};
            };
            (void)mount_mail(App::instance(), handoff_script(member("user"), member("priv"), member("pub"), member("enc")));
        });
    }).detach();
}

shell::CloseDecision App::handle_close_request()
{
    const Settings settings = app_state() ? app_state()->settings() : Settings {};
    // Allow lets the window be destroyed, and on_destroyed then requests the exit. Refuse keeps
    // the window alive for a later handle_second_launch().
    if (!settings.close_to_tray)
        return shell::CloseDecision::Allow;
    hide_main_window_to_tray(*this, settings.lock_on_close);
    return shell::CloseDecision::Refuse;
}

void App::handle_exit_requested()
{
    // The state is null if the exit comes before start_up() registered it; no flag is written
    // then.
    if (auto* state = app_state(); state && state->settings().clear_session_on_quit)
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
