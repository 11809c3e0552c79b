#include "shell/WebEngine.h"

#include "core/LaunchEnvironment.h"
#include "core/Url.h"

#include <enchant.h>
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <unistd.h>

namespace mirel::shell {

// Read once: the process prepares for the answer before the engine exists and the engine
// composites by it, so both must see the same one.
static bool has_render_node()
{
    static const bool found = [] {
        GDirPtr dir(g_dir_open("/dev/dri", 0, nullptr));
        if (!dir)
            return false;
        while (const char* name = g_dir_read_name(dir.get())) {
            if (g_str_has_prefix(name, "renderD")) {
                GCharPtr path(g_build_filename("/dev/dri", name, nullptr));
                if (::access(path.get(), R_OK | W_OK) == 0)
                    return true;
            }
        }
        return false;
    }();
    return found;
}

void WebEngine::prepare_process()
{
    if (has_render_node())
        return;
    // Without a render node the views draw on the CPU (gpu_compositing() is false), yet GTK
    // would still load the system's OpenGL to list its GL visuals, and the engine would open an
    // EGL display in this process to look for a render node and for the DMA-BUF formats. With
    // Mesa that loads its software rasteriser and LLVM, about 11 MiB of this process's own
    // memory for nothing. Each is told beforehand: GTK leaves GL out, the engine's DMA-BUF
    // renderer is off, and the render node it would look for is named as one that is none, so
    // the web processes, whose drawing needs an EGL display of their own, take the surfaceless
    // one as they would have.
    set_own_variable("GDK_GL", "disable");
    set_own_variable("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    set_own_variable("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null");
}

WebEngine::WebEngine(WebEngineOptions options)
    : m_options(std::move(options))
{
}

WebEngine::~WebEngine() = default;

std::unique_ptr<WebEngine> WebEngine::create(WebEngineOptions options)
{
    std::unique_ptr<WebEngine> engine(new WebEngine(std::move(options)));
    const auto& profile = engine->m_options.profile_folder;
    // The mode applies to folders created here; an existing one keeps its own.
    g_mkdir_with_parents(profile.c_str(), 0700);
    const auto& localStorage = engine->m_options.local_storage_folder;
    if (!localStorage.empty())
        g_mkdir_with_parents(localStorage.c_str(), 0700);
    // The property list ends at the first null name. With no local storage folder the third name
    // is null, so the path after it is never read as a property.
    auto dataManager = adopt_gref(webkit_website_data_manager_new("base-data-directory",
        (profile / "data").c_str(), "base-cache-directory", (profile / "cache").c_str(),
        localStorage.empty() ? nullptr : "local-storage-directory", localStorage.c_str(), nullptr));
    engine->m_context = adopt_gref(webkit_web_context_new_with_website_data_manager(dataManager.get()));
    WebKitWebContext* context = engine->m_context.get();

    // Mail content comes from strangers: every web process runs in the engine's sandbox.
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
    engine->m_gpuCompositing = has_render_node();

    // The context gets a plain pointer to the engine and no destroy notify. The engine lives on
    // the heap, so the pointer holds when the unique_ptr is moved to the caller.
    webkit_web_context_register_uri_scheme(context, engine->m_options.asset_scheme.c_str(),
        &WebEngine::handle_scheme_request, engine.get(), nullptr);
    // A secure scheme makes the local pages a secure context (Web Crypto needs one).
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, engine->m_options.asset_scheme.c_str());
    return engine;
}

// The exception covers this certificate on this host only; other hosts are verified as before.
void WebEngine::pin_certificate(GTlsCertificate* certificate, const std::string& host)
{
    webkit_web_context_allow_tls_certificate_for_host(m_context.get(), certificate, host.c_str());
}

const std::vector<std::string>& WebEngine::installed_dictionaries()
{
    // An empty list counts as an answer too: when the broker cannot start or knows no dictionary,
    // later calls do not ask again, and a dictionary installed meanwhile is not seen.
    if (!m_dictionaries) {
        m_dictionaries.emplace();
        if (EnchantBroker* broker = enchant_broker_init()) {
            enchant_broker_list_dicts(
                broker,
                [](const char* tag, const char*, const char*, const char*, void* list) {
                    static_cast<std::vector<std::string>*>(list)->emplace_back(tag);
                },
                &*m_dictionaries);
            enchant_broker_free(broker);
        }
    }
    return *m_dictionaries;
}

void WebEngine::check_spelling(const std::vector<std::string>& languages)
{
    if (languages == m_spellingLanguages)
        return;
    m_spellingLanguages = languages;
    if (m_spellingStarted)
        apply_spelling_languages();
}

void WebEngine::start_spelling()
{
    if (m_spellingStarted)
        return;
    m_spellingStarted = true;
    apply_spelling_languages();
}

void WebEngine::apply_spelling_languages()
{
    WebKitWebContext* context = m_context.get();
    std::vector<const char*> names;
    for (const std::string& language : m_spellingLanguages)
        names.push_back(language.c_str());
    names.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context, names.data());
    // The engine keeps only the languages it found a dictionary for.
    webkit_web_context_set_spell_checking_enabled(context, spelling_languages_set() ? TRUE : FALSE);
}

bool WebEngine::spelling_languages_set() const
{
    const gchar* const* names = webkit_web_context_get_spell_checking_languages(m_context.get());
    return names && *names;
}

std::vector<std::string> WebEngine::spelling_languages() const
{
    std::vector<std::string> languages;
    // The context can still hold languages while checking is off; callers then get an empty list.
    if (!webkit_web_context_get_spell_checking_enabled(m_context.get()))
        return languages;
    if (const gchar* const* names = webkit_web_context_get_spell_checking_languages(m_context.get())) {
        for (; *names; ++names)
            languages.emplace_back(*names);
    }
    return languages;
}

void WebEngine::handle_scheme_request(WebKitURISchemeRequest* request, gpointer self)
{
    auto* engine = static_cast<WebEngine*>(self);
    SchemeResponse answer;
    auto address = parse_url(webkit_uri_scheme_request_get_uri(request));
    // The scheme is registered without regard to the host, so an address with another host arrives
    // here as well and gets the 404, as does every request when no `serve` is set.
    if (address && address->host == engine->m_options.asset_host && engine->m_options.serve)
        answer = engine->m_options.serve(webkit_uri_scheme_request_get_path(request));
    else
        answer = { 404, "text/plain", "not found", {} };

    // WebKit may read the stream after this function has returned, so the body moves to the heap
    // and the bytes own it. The free function gets the string object, not its buffer, as the last
    // argument.
    auto* body = new std::string(std::move(answer.body));
    GBytesPtr bytes(g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body));
    auto stream = adopt_gref(g_memory_input_stream_new_from_bytes(bytes.get()));
    gsize length = g_bytes_get_size(bytes.get());

    auto response = adopt_gref(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
    // Appended rather than replaced, so a name that occurs twice is sent twice.
    for (const auto& [name, value] : answer.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    // The response takes ownership of the headers.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The reference holds until set_open_chooser() is called, which destroys the current chooser.
// After a null chooser is set, the next call here creates the native one again.
OpenChooser& WebEngine::open_chooser()
{
    if (!m_openChooser)
        m_openChooser = OpenChooser::create_native();
    return *m_openChooser;
}

void WebEngine::set_open_chooser(std::unique_ptr<OpenChooser> chooser) { m_openChooser = std::move(chooser); }

} // namespace mirel::shell
