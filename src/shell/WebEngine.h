#pragma once

#include "core/GOwned.h"
#include "shell/OpenChooser.h"

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mirel::shell {

struct SchemeResponse {
    int status { 200 };
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

struct WebEngineOptions {
    // Cookies, storage and caches of every view.
    std::filesystem::path profile_folder;
    // Where pages' local storage lives instead, when set: pages keep session secrets there,
    // so it belongs on a user-private memory file system rather than on disk.
    std::filesystem::path local_storage_folder;
    // The local pages: scheme://host/path, answered by serve(path).
    std::string asset_scheme;
    std::string asset_host;
    std::function<SchemeResponse(const std::string& path)> serve;
};

// The one browser engine context that all views share: one profile, one asset scheme, one
// sandboxed process pool.
class WebEngine {
public:
    static std::unique_ptr<WebEngine> create(WebEngineOptions);
    ~WebEngine();

    // Readies the process for the engine's rendering; called first in main, before the toolkit
    // starts and while the process has one thread.
    static void prepare_process();

    WebKitWebContext* context() const { return m_context.get(); }
    const std::string& asset_scheme() const { return m_options.asset_scheme; }
    // Whether the views should composite on the GPU. Without a render node the engine would
    // composite with software OpenGL, which costs start-up time and memory for nothing.
    bool gpu_compositing() const { return m_gpuCompositing; }
    // Trusts the certificate for that host only, in addition to the system's trust. It holds
    // for every request from then on, so it must come before any view loads from the host.
    void pin_certificate(GTlsCertificate*, const std::string& host);
    // The spelling dictionaries installed for the engine's checker ("de_DE", "en_US"), read
    // once.
    const std::vector<std::string>& installed_dictionaries();
    // Turns on the spelling checker, which all views share, with those of `languages` that have
    // a dictionary (off when none has). The engine checks every editable field whose spellcheck
    // attribute (or its ancestors') allows it, so a page that must never be checked says
    // spellcheck="false" on its root. The checker's "ignore" keeps words for the session only;
    // nothing is written to the user's personal dictionary (no view offers "learn").
    // The dictionaries load only once a user edits a field (start_spelling()): each one holds
    // about 5 MiB of this process, which a day spent reading mail never needs.
    void check_spelling(const std::vector<std::string>& languages);
    // A field is being edited: the checker starts with the languages last asked for.
    void start_spelling();
    // The languages the checker uses, empty while it is off.
    std::vector<std::string> spelling_languages() const;
    // Asks the user for the files that a page's file input takes, in every view.
    OpenChooser& open_chooser();
    // Replaces the desktop's chooser (the tests answer in its place).
    void set_open_chooser(std::unique_ptr<OpenChooser>);

private:
    explicit WebEngine(WebEngineOptions);
    static void handle_scheme_request(WebKitURISchemeRequest*, gpointer self);
    bool spelling_languages_set() const;
    void apply_spelling_languages();

    WebEngineOptions m_options;
    GRef<WebKitWebContext> m_context;
    bool m_gpuCompositing { false };
    std::optional<std::vector<std::string>> m_dictionaries;
    std::vector<std::string> m_spellingLanguages;
    bool m_spellingStarted { false };
    std::unique_ptr<OpenChooser> m_openChooser;
};

} // namespace mirel::shell
