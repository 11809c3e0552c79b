#pragma once

#include "shell/ShellApplication.h"
#include "shell/ShellWindow.h"
#include "shell/WebEngine.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace mirel {

class TestControl;

// The application handle: the process's single instance, the browser engine, the main window
// and the lifecycle handlers. Commands, view tasks and handlers reach everything through it.
class App {
public:
    App();
    ~App();

    static App& instance();

    int run(int argc, char** argv);

    // nullptr before start-up created it and after it was destroyed.
    shell::ShellWindow* main_window() const;
    shell::WebEngine* engine() const { return m_engine.get(); }

    // Ends the event loop with status 0 after the exit handler has run.
    void request_exit();
    // Ends this process and starts the program again (applying the flags then written).
    void request_restart();

private:
    std::optional<std::string> start_up();
    shell::CloseDecision handle_close_request();
    void handle_exit_requested();
    void handle_second_launch();
    void start_development_seed();

    shell::ShellApplication m_shell;
    std::unique_ptr<shell::WebEngine> m_engine;
    std::unique_ptr<shell::ShellWindow> m_mainWindow;
#if defined(MIREL_TEST_HOOKS)
    std::unique_ptr<TestControl> m_testControl;
#endif
};

} // namespace mirel
