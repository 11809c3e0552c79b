#include "shell/DownloadController.h"

#include <glib/gstdio.h>

#include <cerrno>

#include <fcntl.h>

#include <unistd.h>

namespace mirel::shell {

struct DownloadController::Download {
    DownloadController* owner;
    GRef<WebKitDownload> download;
    GtkWindow* parent { nullptr };
    std::filesystem::path chosen;
    std::filesystem::path temporary;
    bool asked { false };
    bool failed { false };
};

DownloadController::DownloadController(WebKitWebContext* context, SourceLookup sourceOf)
    : m_context(retain_gref(context))
    , m_sourceOf(std::move(sourceOf))
    , m_chooser(SaveChooser::create_native())
{
}

std::unique_ptr<DownloadController> DownloadController::create(
    WebKitWebContext* context, SourceLookup sourceOf)
{
    std::unique_ptr<DownloadController> controller(new DownloadController(context, std::move(sourceOf)));
    controller->on_failure = [](GtkWindow* parent, const std::string& message) {
        GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
            GTK_BUTTONS_CLOSE, "%s", message.c_str());
        g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
        gtk_widget_show(dialog);
    };
    controller->m_startedHandler = g_signal_connect(
        context, "download-started", G_CALLBACK(&DownloadController::on_started), controller.get());
    return controller;
}

DownloadController::~DownloadController()
{
    // The chooser goes first, so no answer arrives for a download that is forgotten below.
    m_chooser.reset();
    disconnect_handler(m_context.get(), m_startedHandler);
    for (auto& [key, download] : m_downloads) {
        g_signal_handlers_disconnect_by_data(key, download.get());
        webkit_download_cancel(key);
        if (!download->temporary.empty())
            g_unlink(download->temporary.c_str());
    }
}

void DownloadController::set_chooser(std::unique_ptr<SaveChooser> chooser) { m_chooser = std::move(chooser); }

void DownloadController::on_started(WebKitWebContext*, WebKitDownload* download, gpointer self)
{
    auto* controller = static_cast<DownloadController*>(self);
    std::optional<DownloadSource> source;
    if (WebKitWebView* view = webkit_download_get_web_view(download); view && controller->m_sourceOf)
        source = controller->m_sourceOf(view);

    DownloadContext context;
    context.view_takes_downloads = source && source->takes_downloads;
    context.last_user_action_us = source ? source->last_user_action_us : std::nullopt;
    context.now_us = g_get_monotonic_time();
    context.chooser_open = controller->m_chooserOpen;
    if (download_verdict(context) != DownloadVerdict::Ask) {
        webkit_download_cancel(download);
        return;
    }
    // The chooser's place is taken from now on: a second download that starts before this one
    // has asked is refused as well.
    controller->m_chooserOpen = true;
    auto entry = std::make_unique<Download>(
        Download { controller, retain_gref(download), source->parent, {}, {}, false, false });
    Download* data = entry.get();
    controller->m_downloads.emplace(download, std::move(entry));
    g_signal_connect(
        download, "decide-destination", G_CALLBACK(&DownloadController::on_decide_destination), data);
    g_signal_connect(download, "failed", G_CALLBACK(&DownloadController::on_failed), data);
    g_signal_connect(download, "finished", G_CALLBACK(&DownloadController::on_finished), data);
}

gboolean DownloadController::on_decide_destination(WebKitDownload*, gchar* suggested, gpointer data)
{
    auto* download = static_cast<Download*>(data);
    DownloadController* controller = download->owner;
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    SaveQuestion question { proposed_file_name(suggested ? suggested : ""),
        folder ? folder : g_get_home_dir() };
    download->asked = true;
    if (!controller->m_chooser) {
        controller->answered(download, std::nullopt);
        return TRUE;
    }
    // The engine holds the download, writing nothing, until a destination is set.
    controller->m_chooser->ask(download->parent, std::move(question),
        [controller, key = download->download.get()](std::optional<std::filesystem::path> chosen) {
            auto it = controller->m_downloads.find(key);
            if (it == controller->m_downloads.end()) {
                controller->m_chooserOpen = false;
                return;
            }
            controller->answered(it->second.get(), std::move(chosen));
        });
    return TRUE;
}

void DownloadController::answered(Download* download, std::optional<std::filesystem::path> chosen)
{
    m_chooserOpen = false;
    if (!chosen || chosen->empty() || !chosen->is_absolute()) {
        webkit_download_cancel(download->download.get());
        return;
    }
    download->chosen = *chosen;
    const std::string pattern
        = (chosen->parent_path() / ("." + chosen->filename().string() + ".XXXXXX.part")).string();
    std::string temporary = pattern;
    const int fd = g_mkstemp_full(temporary.data(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        fail(download,
            "The file " + chosen->filename().string() + " could not be saved in "
                + chosen->parent_path().string() + ": " + g_strerror(error));
        webkit_download_cancel(download->download.get());
        return;
    }
    ::close(fd);
    download->temporary = temporary;
    GCharPtr uri(g_filename_to_uri(temporary.c_str(), nullptr, nullptr));
    webkit_download_set_allow_overwrite(download->download.get(), TRUE);
    webkit_download_set_destination(download->download.get(), uri ? uri.get() : temporary.c_str());
}

void DownloadController::fail(Download* download, const std::string& message)
{
    download->failed = true;
    if (on_failure)
        on_failure(download->parent, message);
}

void DownloadController::on_failed(WebKitDownload*, GError* error, gpointer data)
{
    auto* download = static_cast<Download*>(data);
    if (!download->temporary.empty()) {
        g_unlink(download->temporary.c_str());
        download->temporary.clear();
    }
    if (download->failed)
        return;
    download->failed = true;
    // A download cancelled here (refused, or the user's cancel) is no failure to report.
    if (!download->chosen.empty()
        && !g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
        download->owner->fail(download,
            "The download of " + download->chosen.filename().string()
                + " failed: " + (error ? error->message : "unknown error"));
}

void DownloadController::on_finished(WebKitDownload*, gpointer data)
{
    auto* download = static_cast<Download*>(data);
    DownloadController* controller = download->owner;
    if (!download->failed && !download->temporary.empty()) {
        if (g_rename(download->temporary.c_str(), download->chosen.c_str()) != 0) {
            const int error = errno;
            g_unlink(download->temporary.c_str());
            controller->fail(download,
                "The file " + download->chosen.string() + " could not be written: " + g_strerror(error));
        }
    }
    controller->forget(download);
}

void DownloadController::forget(Download* download)
{
    WebKitDownload* key = download->download.get();
    // A download that ended before it could ask gives its reserved place back; one whose
    // question is still open gives it back when the answer comes.
    if (!download->asked)
        m_chooserOpen = false;
    g_signal_handlers_disconnect_by_data(key, download);
    // Erasing destroys `download`; nothing may use it afterwards.
    m_downloads.erase(key);
}

} // namespace mirel::shell
