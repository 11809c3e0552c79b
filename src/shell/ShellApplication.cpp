#include "shell/ShellApplication.h"

#include "core/DataFolders.h"
#include "core/LaunchEnvironment.h"

#include <glib-unix.h>

#include <cstdio>
#include <signal.h>
#include <unistd.h>

namespace mirel::shell {

namespace {

    // A GtkApplication that also hands the launch's Wayland activation token to the running
    // instance. The toolkit passes on only an X11 startup id, and only when it was set up before;
    // a launcher on Wayland gives the new process XDG_ACTIVATION_TOKEN instead.
    struct LaunchingApplication {
        GtkApplication parent;
    };
    struct LaunchingApplicationClass {
        GtkApplicationClass parent;
    };

    GType launching_application_get_type();
    G_DEFINE_TYPE(LaunchingApplication, launching_application, GTK_TYPE_APPLICATION)

    // Runs in the later launch, which is about to hand its command line over.
    void launching_application_add_platform_data(GApplication* application, GVariantBuilder* builder)
    {
        G_APPLICATION_CLASS(launching_application_parent_class)->add_platform_data(application, builder);
        const char* token = g_getenv("XDG_ACTIVATION_TOKEN");
        if (token && *token && g_utf8_validate(token, -1, nullptr))
            g_variant_builder_add(builder, "{sv}", "activation-token", g_variant_new_string(token));
        const char* startupId = g_getenv("DESKTOP_STARTUP_ID");
        if (startupId && *startupId && g_utf8_validate(startupId, -1, nullptr))
            g_variant_builder_add(builder, "{sv}", "mirel-startup-id", g_variant_new_string(startupId));
    }

    void launching_application_class_init(LaunchingApplicationClass* type)
    {
        G_APPLICATION_CLASS(type)->add_platform_data = launching_application_add_platform_data;
    }

    void launching_application_init(LaunchingApplication*) { }

    // The activation token of the launch that sent this command line, else its startup id.
    std::string launch_token(GApplicationCommandLine* commandLine)
    {
        GVariantPtr data(g_application_command_line_get_platform_data(commandLine));
        if (!data)
            return {};
        for (const char* key : { "activation-token", "desktop-startup-id", "mirel-startup-id" }) {
            const char* value = nullptr;
            if (g_variant_lookup(data.get(), key, "&s", &value) && value && *value)
                return value;
        }
        return {};
    }

} // namespace

ShellApplication::ShellApplication(const char* applicationId)
    : m_application(adopt_gref(GTK_APPLICATION(g_object_new(launching_application_get_type(),
        "application-id", applicationId, "flags", G_APPLICATION_HANDLES_COMMAND_LINE, nullptr))))
{
    // The program has no menus, shortcuts or icons among its resources. Without a base path,
    // starting the application does not load the icon theme to look for them, which would
    // hold back the start-up sequence by tens of milliseconds.
    g_application_set_resource_base_path(G_APPLICATION(m_application.get()), nullptr);
    g_signal_connect(
        m_application.get(), "command-line", G_CALLBACK(&ShellApplication::on_command_line), this);
    // A polite termination (log-out, shutdown, Ctrl+C in a terminal) is an ordinary exit.
    const int signals[] = { SIGTERM, SIGINT, SIGHUP };
    for (int i = 0; i < 3; ++i)
        m_signalSources[i] = g_unix_signal_add(signals[i], &ShellApplication::on_unix_signal, this);
}

ShellApplication::~ShellApplication()
{
    for (guint source : m_signalSources) {
        if (source)
            g_source_remove(source);
    }
    if (m_application)
        g_signal_handlers_disconnect_by_data(m_application.get(), this);
}

gboolean ShellApplication::on_unix_signal(gpointer self)
{
    static_cast<ShellApplication*>(self)->request_exit();
    return G_SOURCE_CONTINUE;
}

int ShellApplication::on_command_line(GApplication*, GApplicationCommandLine* commandLine, gpointer self)
{
    auto* app = static_cast<ShellApplication*>(self);
    // The arguments of either launch are not examined.
    if (app->m_started) {
        if (app->on_second_launch)
            app->on_second_launch(launch_token(commandLine));
        return 0;
    }
    app->m_started = true;
    // Keep running while the window is hidden to the tray; only request_exit ends the loop.
    g_application_hold(G_APPLICATION(app->m_application.get()));
    if (app->on_ready) {
        if (auto started = app->on_ready(); started.is_error()) {
            app->m_startupFailure = started.release_error();
            app->m_status = 1;
            g_application_quit(G_APPLICATION(app->m_application.get()));
        }
    }
    return 0;
}

int ShellApplication::run(int argc, char** argv)
{
    GApplication* application = G_APPLICATION(m_application.get());
    GErrorPtr error;
    if (!g_application_register(application, nullptr, GErrorOut(error))) {
        std::fprintf(
            stderr, "failed to start mirel desktop: %s\n", error ? error->message : "registration failed");
        return 1;
    }
    // Only the program name is passed on: the launch arguments are never examined, and an
    // argument the toolkit does not know must not make a second launch fail.
    int status = g_application_run(application, argc > 0 ? 1 : 0, argv);
    if (m_startupFailure) {
        std::fprintf(stderr, "Failed to setup app: %s\n", m_startupFailure->message.c_str());
        return 1;
    }
    if (status != 0)
        return status;
    if (m_restart) {
        // Give up the single-instance name before the new process asks for it, or the new
        // process would hand over to this one and end.
        if (GDBusConnection* bus = g_application_get_dbus_connection(application)) {
            GVariantPtr released(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus",
                "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                g_variant_new("(s)", g_application_get_application_id(application)), nullptr,
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        }
        GErrorPtr spawnError;
        const auto executable = executable_path();
        char* childArgv[] = { executable ? const_cast<char*>(executable->c_str()) : argv[0], nullptr };
        // The new process makes its own choices about the engine's environment.
        GStrvPtr environment = launch_environment();
        g_spawn_async(nullptr, childArgv, environment.get(), G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
            GErrorOut(spawnError));
    }
    return m_status;
}

void ShellApplication::request_exit()
{
    if (m_exiting)
        return;
    m_exiting = true;
    if (on_exit_requested)
        on_exit_requested();
    g_application_quit(G_APPLICATION(m_application.get()));
}

void ShellApplication::request_restart()
{
    m_restart = true;
    request_exit();
}

} // namespace mirel::shell
