// A bare WebKitGTK window showing one address: the floor that the start-up benchmark
// (bench/startup_bench.py) sets the program against. The window has the program's size and no
// frame; the view has the engine's default context and settings unless an option says otherwise.
//
//   startup_webkit [--no-gpu-compositing] URL

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    bool noGpuCompositing = false;
    const char* url = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--no-gpu-compositing"))
            noGpuCompositing = true;
        else if (!url)
            url = argv[i];
        else
            url = nullptr, i = argc;
    }
    if (!url) {
        std::fprintf(stderr, "usage: startup_webkit [--no-gpu-compositing] URL\n");
        return 2;
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1080, 740);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* view = webkit_web_view_new();
    if (noGpuCompositing) {
        WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
