#pragma once

#include "commands/ApiRelay.h"
#include "commands/CommandContext.h"
#include "commands/Dispatcher.h"
#include "commands/SessionFlow.h"
#include "shell/ShellApplication.h"
#include "shell/ShellWindow.h"
#include "shell/WebEngine.h"
#include "state/AppState.h"
#include "views/ViewHost.h"
#include "views/Views.h"

#include <memory>
#include <optional>
#include <string>

namespace mirel {

class Autostart;
class Tray;
class TrayHostWatcher;
enum class TrayAction;
namespace shell {
    class DownloadController;
}
class DataProtector;
class Notifier;
class Opener;
class TestControl;

// The application: the single instance, the browser engine, the main window and its views, the
// shared state, the platform's facilities and the command dispatcher, with the lifecycle
// handlers. It owns all of them; the parts below it reach what they need through the narrow
// interfaces it implements (ViewHost for the views, Lifecycle and CommandContext for the
// commands).
class App final : private ViewHost, private Lifecycle {
public:
    // The development seed, taken from the environment at entry; started once start-up is done.
    explicit App(std::optional<std::string> developmentSeed = std::nullopt);
    ~App() override;

    int run(int argc, char** argv);

    // nullptr before start-up created it and after it was destroyed.
    shell::ShellWindow* main_window() const override;

    void request_exit() override;
    void request_restart() override;

#if defined(MIREL_TEST_HOOKS)
    // The tests answer the save chooser in the user's place.
    shell::DownloadController* downloads() const { return m_downloads.get(); }
    shell::WebEngine* engine() const { return m_engine.get(); }
#endif

private:
    // ViewHost
    const AppState& state() const override { return m_state; }
    Opener& opener() override { return *m_opener; }
    bool tray_available() const override;

    Result<void> start_up();
    shell::CloseDecision handle_close_request();
    void handle_exit_requested();
    void handle_second_launch(const std::string& activationToken);
    void handle_call(shell::BridgeCall&&);
    void start_development_seed();
    void show_main_window(const std::string& activationToken = {});
    void pin_service_certificate();
    void build_tray(const Settings&);
    void handle_tray_action(TrayAction);
    void handle_tray_presence_changed();
    static gboolean set_icon_when_idle(gpointer self);
    static gboolean show_development_seed(gpointer self);

    // In the order in which the facilities are set up: the single instance, launch at login,
    // notifications, the opener, then the dispatcher.
    shell::ShellApplication m_shell;
    std::unique_ptr<Autostart> m_autostart;
    std::unique_ptr<Notifier> m_notifier;
    std::unique_ptr<Opener> m_opener;
    std::unique_ptr<DataProtector> m_dataProtector;
    std::optional<std::string> m_developmentSeed;
    AppState m_state;
    ApiRelay m_relay;
    Views m_views;
    commands::SessionFlow m_session;
    CommandContext m_commandContext;
    Dispatcher m_dispatcher;
    std::unique_ptr<shell::WebEngine> m_engine;
    std::unique_ptr<shell::ShellWindow> m_mainWindow;
    std::unique_ptr<shell::DownloadController> m_downloads;
    std::unique_ptr<TrayHostWatcher> m_trayHosts;
    std::unique_ptr<Tray> m_tray;
    guint m_iconIdle { 0 };
    guint m_seedTimeout { 0 };
#if defined(MIREL_TEST_HOOKS)
    std::unique_ptr<TestControl> m_testControl;
#endif
};

} // namespace mirel
