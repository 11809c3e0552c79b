// A bare WebKitGTK window showing one address: the floor that the start-up benchmark
// (bench/startup_bench.py) sets the program against. The window has the program's size and no
// frame.
//
//   startup_webkit [--no-gpu-compositing] URL
//   startup_webkit --like-program [URL]
//
// By default the view has the engine's default context and settings. With --like-program the
// engine does the work the program asks of it, without the program's shell: a context with its
// own data folders under the XDG folders, the web process sandbox, the browser cache model, GPU
// compositing only where a render node can be opened, and the program's asset bundle served
// under its own secure scheme (decompressed and given its content security policy as the
// program does), showing the splash page from it on the local pages' ground.

#include "core/AssetBundle.h"
#include "core/BuildConfig.h"
#include "core/PageColours.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

bool has_render_node()
{
    GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
    if (!dir)
        return false;
    bool found = false;
    while (const char* name = g_dir_read_name(dir)) {
        if (!g_str_has_prefix(name, "renderD"))
            continue;
        char* path = g_build_filename("/dev/dri", name, nullptr);
        found = ::access(path, R_OK | W_OK) == 0;
        g_free(path);
        if (found)
            break;
    }
    g_dir_close(dir);
    return found;
}

void serve_bundle(WebKitURISchemeRequest* request, gpointer)
{
    auto asset = mirel::serve_asset(webkit_uri_scheme_request_get_path(request));
    if (!asset)
        asset = mirel::ServedAsset { 404, "text/plain", "not found", std::nullopt };
    auto* body = new std::string(std::move(asset->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response
        = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(asset->status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    if (asset->content_security_policy)
        soup_message_headers_append(
            headers, "Content-Security-Policy", asset->content_security_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The engine set up as the program sets it up, from the same facts: folders, sandbox, cache
// model, scheme, compositing.
GtkWidget* program_like_view()
{
    const std::string id = mirel::config::kAppId;
    char* data = g_build_filename(g_get_user_data_dir(), id.c_str(), "data", nullptr);
    char* cache = g_build_filename(g_get_user_data_dir(), id.c_str(), "cache", nullptr);
    char* storage = g_build_filename(g_get_user_runtime_dir(), id.c_str(), nullptr);
    g_mkdir_with_parents(storage, 0700);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data,
        "base-cache-directory", cache, "local-storage-directory", storage, nullptr);
    g_free(data);
    g_free(cache);
    g_free(storage);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
    webkit_web_context_register_uri_scheme(
        context, mirel::config::kAssetScheme, serve_bundle, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), mirel::config::kAssetScheme);

    WebKitSettings* settings = webkit_settings_new_with_settings("hardware-acceleration-policy",
        has_render_node() ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                          : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
        nullptr);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(context);
    GdkRGBA ground;
    if (gdk_rgba_parse(&ground, mirel::colours::kDarkGround))
        webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &ground);
    return view;
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    bool noGpuCompositing = false;
    bool likeProgram = false;
    bool usage = false;
    const char* url = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--no-gpu-compositing"))
            noGpuCompositing = true;
        else if (!std::strcmp(argv[i], "--like-program"))
            likeProgram = true;
        else if (!url)
            url = argv[i];
        else
            usage = true;
    }
    const std::string splash
        = std::string(mirel::config::kAssetScheme) + "://" + mirel::config::kAssetHost + "/splash.html";
    if (likeProgram && !url)
        url = splash.c_str();
    if (usage || !url || (likeProgram && noGpuCompositing)) {
        std::fprintf(stderr,
            "usage: startup_webkit [--no-gpu-compositing] URL\n"
            "       startup_webkit --like-program [URL]\n");
        return 2;
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1080, 740);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* view = likeProgram ? program_like_view() : webkit_web_view_new();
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
