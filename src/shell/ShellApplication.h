#pragma once

#include "core/GOwned.h"
#include "core/Result.h"

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace mirel::shell {

// The process's application object: single instance under the application identifier, the
// event loop, exit and restart.
class ShellApplication {
public:
    explicit ShellApplication(const char* applicationId);
    ~ShellApplication();

    // Runs once on the primary instance when the event loop is ready; a failure ends the process.
    std::function<Result<void>()> on_ready;
    // A later launch of the program handed over to this instance, with the activation token or
    // startup id that its launcher gave it (empty when it had none).
    std::function<void(const std::string& activationToken)> on_second_launch;
    // The application is about to exit; the exit cannot be refused.
    std::function<void()> on_exit_requested;

    // Runs the event loop; returns the process's exit status.
    int run(int argc, char** argv);

    // Ends the event loop with status 0 after the exit handler has run.
    void request_exit();
    // Ends this process and starts the same executable again once the single-instance name is
    // free.
    void request_restart();

    GtkApplication* gtk() const { return m_application.get(); }

private:
    static int on_command_line(GApplication*, GApplicationCommandLine*, gpointer self);
    static gboolean on_unix_signal(gpointer self);

    GRef<GtkApplication> m_application;
    bool m_started { false };
    bool m_exiting { false };
    bool m_restart { false };
    int m_status { 0 };
    std::optional<Error> m_startupFailure;
    guint m_signalSources[3] {};
};

} // namespace mirel::shell
