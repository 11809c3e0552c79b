#include "shell/DownloadController.h"

#include <glib/gstdio.h>

#include <cerrno>

#include <fcntl.h>

#include <unistd.h>

namespace mirel::shell {

struct DownloadController::Download {
    DownloadController* owner;
    // This reference keeps the raw pointer used as the map key valid.
    GRef<WebKitDownload> download;
    GtkWindow* parent { nullptr };
    SaveQuestion question;
    // The timeout that looks again whether the keyboard rests, while one is pending.
    guint keysTimer { 0 };
    // Empty until an answer is accepted; on_failed takes an empty path as a download that needs no
    // report.
    std::filesystem::path chosen;
    std::filesystem::path temporary;
    bool asked { false };
    // Set once a failure is settled, so that it is reported at most once and the file is not
    // renamed.
    bool failed { false };
};

namespace {

    const char* address_of(WebKitDownload* download)
    {
        WebKitURIRequest* request = webkit_download_get_request(download);
        return request ? webkit_uri_request_get_uri(request) : nullptr;
    }

    // Gives std::nullopt when the download has no view or address, so a caller that gets a source
    // may use both without a check.
    std::optional<DownloadSource> source_of(
        WebKitDownload* download, const DownloadController::SourceLookup& lookup)
    {
        WebKitWebView* view = webkit_download_get_web_view(download);
        const char* address = address_of(download);
        if (!view || !address || !lookup)
            return std::nullopt;
        return lookup(view, address);
    }

} // namespace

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
        // The message goes in as an argument of "%s" because a file name in it may hold percent
        // signs.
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
        // Disconnecting comes before the cancel, whose signals could otherwise run on_finished and
        // erase entries from the map during this loop.
        g_signal_handlers_disconnect_by_data(key, download.get());
        if (download->keysTimer)
            g_source_remove(download->keysTimer);
        webkit_download_cancel(key);
        if (!download->temporary.empty())
            g_unlink(download->temporary.c_str());
    }
}

// With a null chooser each question counts as cancelled.
void DownloadController::set_chooser(std::unique_ptr<SaveChooser> chooser) { m_chooser = std::move(chooser); }

std::size_t DownloadController::waiting_for_quiet_keys() const
{
    std::size_t count = 0;
    for (const auto& [key, download] : m_downloads)
        count += download->keysTimer != 0 ? 1 : 0;
    return count;
}

#if defined(MIREL_TEST_HOOKS)
std::vector<std::string> DownloadController::destinations() const
{
    std::vector<std::string> found;
    for (const auto& [key, download] : m_downloads) {
        const char* destination = webkit_download_get_destination(key);
        found.emplace_back(destination ? destination : "");
    }
    return found;
}
#endif

void DownloadController::record_end(
    [[maybe_unused]] WebKitDownload* download, [[maybe_unused]] DownloadEnd end)
{
#if defined(MIREL_TEST_HOOKS)
    const char* address = address_of(download);
    m_ended.push_back(EndedDownload { address ? address : "", end });
#endif
}

void DownloadController::on_started(WebKitWebContext*, WebKitDownload* download, gpointer self)
{
    auto* controller = static_cast<DownloadController*>(self);
    const std::optional<DownloadSource> source = source_of(download, controller->m_sourceOf);

    DownloadContext context;
    context.view_takes_downloads = source && source->takes_downloads;
    context.user_gesture = source && source->user_gesture;
    if (source) {
        const char* page = webkit_web_view_get_uri(webkit_download_get_web_view(download));
        context.own_blob = page && is_blob_of_page_origin(address_of(download), page);
    }
    context.last_user_action_us = source ? source->last_user_action_us : std::nullopt;
    context.now_us = g_get_monotonic_time();
    context.chooser_open = controller->m_chooserOpen;
    if (download_verdict(context) != DownloadVerdict::Ask) {
        webkit_download_cancel(download);
        controller->record_end(download, DownloadEnd::Refused);
        return;
    }
    // The chooser's place is taken from now on: a second download that starts before this one
    // has asked is refused as well.
    controller->m_chooserOpen = true;
    auto entry = std::make_unique<Download>(Download { controller, retain_gref(download), source->parent });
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
    download->question
        = SaveQuestion { proposed_file_name(suggested ? suggested : ""), folder ? folder : g_get_home_dir() };
    // The engine holds the download, writing nothing, until a destination is set.
    controller->ask_when_keys_rest(download);
    return TRUE;
}

// Runs first from on_decide_destination and again after each timer, reading the source afresh so
// that the parent window and keyboard state are current. The timer is renewed until
// chooser_wait_us gives zero or less.
void DownloadController::ask_when_keys_rest(Download* download)
{
    WebKitDownload* key = download->download.get();
    const std::optional<DownloadSource> source = source_of(key, m_sourceOf);
    // The view went away, or no longer shows, while the download waited.
    if (!source) {
        // The question was not asked yet, so forget() gives the chooser's place back once the
        // download finishes.
        webkit_download_cancel(key);
        return;
    }
    download->parent = source->parent;
    if (const std::int64_t wait = chooser_wait_us(source->keyboard, g_get_monotonic_time()); wait > 0) {
        // Microseconds are rounded up to whole milliseconds: 1500 becomes 2, and 400 becomes 1
        // rather than a timer of 0 that would look again too early.
        download->keysTimer = g_timeout_add(
            static_cast<guint>((wait + 999) / 1000), &DownloadController::on_keys_rested, download);
        return;
    }
    download->asked = true;
    if (!m_chooser) {
        answered(download, std::nullopt);
        return;
    }
    // The callback holds the map key, not the entry, because the download may end and its entry be
    // destroyed while the question is open. In that case the answer only frees the chooser's
    // place.
    m_chooser->ask(
        download->parent, download->question, [this, key](std::optional<std::filesystem::path> chosen) {
            auto it = m_downloads.find(key);
            if (it == m_downloads.end()) {
                m_chooserOpen = false;
                return;
            }
            answered(it->second.get(), std::move(chosen));
        });
}

gboolean DownloadController::on_keys_rested(gpointer data)
{
    auto* download = static_cast<Download*>(data);
    // Cleared first, as this source ends with the call: the next line may store a new timer, and
    // forget() must not remove a finished one.
    download->keysTimer = 0;
    download->owner->ask_when_keys_rest(download);
    return G_SOURCE_REMOVE;
}

void DownloadController::answered(Download* download, std::optional<std::filesystem::path> chosen)
{
    m_chooserOpen = false;
    if (!chosen || chosen->empty() || !chosen->is_absolute()) {
        webkit_download_cancel(download->download.get());
        return;
    }
    download->chosen = *chosen;
    // The temporary file shares the target's folder, so the final rename stays on one file system.
    // For /home/u/a.pdf the pattern is /home/u/.a.pdf.XXXXXX.part, and g_mkstemp_full replaces the
    // six X in place.
    const std::string pattern
        = (chosen->parent_path() / ("." + chosen->filename().string() + ".XXXXXX.part")).string();
    std::string temporary = pattern;
    const int fd = g_mkstemp_full(temporary.data(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        // Reported before the cancel: the failed flag then keeps on_failed from reporting the same
        // download again.
        fail(download,
            "The file " + chosen->filename().string() + " could not be saved in "
                + chosen->parent_path().string() + ": " + g_strerror(error));
        webkit_download_cancel(download->download.get());
        return;
    }
    ::close(fd);
    download->temporary = temporary;
    GCharPtr uri(g_filename_to_uri(temporary.c_str(), nullptr, nullptr));
    // The temporary file already exists, so without this the engine would refuse the destination.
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

// The engine emits this after a failure too, so the entry is released here in both cases; only an
// unfailed download with a temporary file is renamed.
void DownloadController::on_finished(WebKitDownload*, gpointer data)
{
    auto* download = static_cast<Download*>(data);
    DownloadController* controller = download->owner;
    if (!download->failed && !download->temporary.empty()) {
        // The chosen name receives the complete contents only now, and a file already there is
        // replaced.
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
    DownloadEnd end = DownloadEnd::Saved;
    if (download->failed)
        end = download->chosen.empty() ? DownloadEnd::Cancelled : DownloadEnd::Failed;
    record_end(key, end);
    if (download->keysTimer)
        g_source_remove(download->keysTimer);
    g_signal_handlers_disconnect_by_data(key, download);
    // Erasing destroys `download`; nothing may use it afterwards.
    m_downloads.erase(key);
}

} // namespace mirel::shell
