#pragma once

#include "core/GOwned.h"
#include "shell/DownloadRules.h"
#include "shell/SaveChooser.h"

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirel::shell {

// What the controller needs to know about the view that started a download.
struct DownloadSource {
    GtkWindow* parent { nullptr };
    bool takes_downloads { false };
    // The engine counted the latest navigation to the download's address as the user's gesture.
    bool user_gesture { false };
    std::optional<std::int64_t> last_user_action_us;
    KeyboardState keyboard;
};

// How a download ended.
enum class DownloadEnd {
    Refused, // download_verdict() refused it before it could ask
    Cancelled, // the user chose no file, or its view went away while it waited
    Saved,
    Failed,
};

// Every download of the engine asks the user where to save it, unless the download_verdict()
// rule refuses it. The chooser opens only once the keyboard has rested (chooser_wait_us()), so
// that keys meant for the page do not fill it in. Nothing is written before the user has
// chosen: the engine holds the download until a destination is set. The data goes to a hidden
// temporary file beside the chosen one, which is renamed over the chosen name once the download
// has finished, so a failed download leaves no partial file and never damages a file it was to
// replace.
class DownloadController {
public:
    // Looks up the view that started a download of the address.
    using SourceLookup = std::function<std::optional<DownloadSource>(WebKitWebView*, const char* address)>;

    static std::unique_ptr<DownloadController> create(WebKitWebContext*, SourceLookup);
    ~DownloadController();

    DownloadController(const DownloadController&) = delete;
    DownloadController& operator=(const DownloadController&) = delete;

    // Replaces the desktop's chooser (the tests answer in its place).
    void set_chooser(std::unique_ptr<SaveChooser>);

    // A download that the user chose to save failed; the default shows a message.
    std::function<void(GtkWindow* parent, const std::string& message)> on_failure;

    // How many downloads wait for the keyboard to rest before their chooser opens.
    std::size_t waiting_for_quiet_keys() const;

#if defined(MIREL_TEST_HOOKS)
    struct EndedDownload {
        std::string address;
        DownloadEnd end;
    };
    // Every download's end, oldest first: the tests wait for a refusal or a cancel to be
    // decided instead of for time to pass.
    const std::vector<EndedDownload>& ended() const { return m_ended; }
    // The file each download that has not ended writes to; empty while none is chosen, as the
    // engine then holds the download and writes nothing.
    std::vector<std::string> destinations() const;
#endif

private:
    struct Download;

    DownloadController(WebKitWebContext*, SourceLookup);
    void ask_when_keys_rest(Download*);
    void answered(Download*, std::optional<std::filesystem::path>);
    void fail(Download*, const std::string& message);
    void forget(Download*);
    void record_end(WebKitDownload*, DownloadEnd);

    static void on_started(WebKitWebContext*, WebKitDownload*, gpointer self);
    static gboolean on_decide_destination(WebKitDownload*, gchar* suggested, gpointer download);
    static void on_failed(WebKitDownload*, GError*, gpointer download);
    static void on_finished(WebKitDownload*, gpointer download);
    static gboolean on_keys_rested(gpointer download);

    GRef<WebKitWebContext> m_context;
    SourceLookup m_sourceOf;
    std::unique_ptr<SaveChooser> m_chooser;
    gulong m_startedHandler { 0 };
    bool m_chooserOpen { false };
    std::map<WebKitDownload*, std::unique_ptr<Download>> m_downloads;
#if defined(MIREL_TEST_HOOKS)
    std::vector<EndedDownload> m_ended;
#endif
};

} // namespace mirel::shell
