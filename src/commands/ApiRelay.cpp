#include "commands/ApiRelay.h"

#include "commands/Commands.h"
#include "commands/RelayPath.h"
#include "core/BuildConfig.h"
#include "shell/UiThread.h"

#include <libsoup/soup.h>

namespace mirel {

namespace {

    // The pinned certificate is trusted for the service host only, in addition to the system's
    // trust store, which libsoup has already consulted when this runs.
    gboolean accept_pinned_certificate(
        SoupMessage* message, GTlsCertificate* peer, GTlsCertificateFlags, gpointer pinned)
    {
        GUri* uri = soup_message_get_uri(message);
        return uri && g_strcmp0(g_uri_get_host(uri), config::kServiceHost) == 0
            && g_tls_certificate_is_same(peer, static_cast<GTlsCertificate*>(pinned));
    }

    // The answers of the service's API are small; a larger one is refused before it fills the
    // UI process's memory.
    constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;
    constexpr gsize kReadChunk = 64 * 1024;
    // Enough for any API that moves a path; a loop ends with the last 3xx as the result.
    constexpr int kMaxRedirects = 5;

    struct PendingRequest {
        GRef<SoupSession> session;
        GRef<SoupMessage> message;
        GRef<GInputStream> stream;
        std::string method;
        std::optional<std::string> body;
        // Owned by the relay, which stops the worker before it lets the certificate go.
        GTlsCertificate* pinned { nullptr };
        int redirects { 0 };
        std::string received;
        std::function<void(RelayAnswer)> done;
    };

    // Answers on the UI thread, whatever thread the request ran on.
    void answer_on_ui(std::function<void(RelayAnswer)> done, RelayAnswer answer)
    {
        shell::post_to_ui(
            [done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
    }

    void send(std::unique_ptr<PendingRequest>, const std::string& address);

    // The address a redirect leads to, when it stays on the service origin and on an API path the
    // relay would send to itself; otherwise std::nullopt and the 3xx is the result.
    std::optional<std::string> followed_address(SoupMessage* message)
    {
        const char* location
            = soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
        if (!location)
            return std::nullopt;
        constexpr auto flags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE);
        GUriPtr origin(g_uri_parse(config::kServiceOrigin, flags, nullptr));
        GUriPtr target(g_uri_parse_relative(soup_message_get_uri(message), location, flags, nullptr));
        if (!origin || !target || g_uri_get_userinfo(target.get())
            || g_strcmp0(g_uri_get_scheme(origin.get()), g_uri_get_scheme(target.get())) != 0
            || g_strcmp0(g_uri_get_host(origin.get()), g_uri_get_host(target.get())) != 0
            || g_uri_get_port(origin.get()) != g_uri_get_port(target.get()))
            return std::nullopt;
        std::string path = g_uri_get_path(target.get());
        if (const char* query = g_uri_get_query(target.get()))
            path += std::string("?") + query;
        if (!is_relay_path_allowed(path))
            return std::nullopt;
        return std::string(config::kServiceOrigin) + path;
    }

    void finish(std::unique_ptr<PendingRequest> pending)
    {
        const guint status = soup_message_get_status(pending->message.get());
        GCharPtr valid(
            g_utf8_make_valid(pending->received.data(), static_cast<gssize>(pending->received.size())));
        answer_on_ui(std::move(pending->done), RelayResult { static_cast<int>(status), valid.get() });
    }

    void read_more(std::unique_ptr<PendingRequest> pending)
    {
        GInputStream* stream = pending->stream.get();
        g_input_stream_read_bytes_async(
            stream, kReadChunk, G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<PendingRequest> pending(static_cast<PendingRequest*>(data));
                GBytesPtr bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr));
                if (!bytes) {
                    // A body that cannot be read is the empty text; the status still counts.
                    pending->received.clear();
                    finish(std::move(pending));
                    return;
                }
                gsize size = 0;
                const auto* chunk = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
                if (size == 0) {
                    finish(std::move(pending));
                    return;
                }
                if (pending->received.size() + size > kMaxBodyBytes) {
                    answer_on_ui(std::move(pending->done), Error::from("the answer is larger than 16 MiB"));
                    return;
                }
                pending->received.append(chunk, size);
                read_more(std::move(pending));
            },
            pending.release());
    }

    void on_sent(GObject* source, GAsyncResult* result, gpointer data)
    {
        std::unique_ptr<PendingRequest> pending(static_cast<PendingRequest*>(data));
        GErrorPtr error;
        pending->stream
            = adopt_gref(soup_session_send_finish(SOUP_SESSION(source), result, GErrorOut(error)));
        if (!pending->stream) {
            answer_on_ui(std::move(pending->done), error_from(error, "the request failed"));
            return;
        }
        const guint status = soup_message_get_status(pending->message.get());
        if (SOUP_STATUS_IS_REDIRECTION(status) && pending->redirects < kMaxRedirects) {
            if (auto address = followed_address(pending->message.get())) {
                // As browsers do: a 303, and a 301 or 302 after a POST, continue with a GET.
                if (status == SOUP_STATUS_SEE_OTHER
                    || (pending->method == "POST"
                        && (status == SOUP_STATUS_MOVED_PERMANENTLY || status == SOUP_STATUS_FOUND))) {
                    pending->method = "GET";
                    pending->body.reset();
                }
                ++pending->redirects;
                g_input_stream_close(pending->stream.get(), nullptr, nullptr);
                pending->stream = nullptr;
                send(std::move(pending), *address);
                return;
            }
        }
        read_more(std::move(pending));
    }

    void send(std::unique_ptr<PendingRequest> pending, const std::string& address)
    {
        GRef<SoupMessage> message = adopt_gref(soup_message_new(pending->method.c_str(), address.c_str()));
        if (!message) {
            answer_on_ui(std::move(pending->done), Error::from("the address " + address + " is not valid"));
            return;
        }
        if (pending->body) {
            GBytesPtr bytes(g_bytes_new(pending->body->data(), pending->body->size()));
            soup_message_set_request_body_from_bytes(message.get(), "application/json", bytes.get());
        }
        // Redirects are followed above, only within the service's API.
        soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
        if (pending->pinned)
            g_signal_connect(
                message.get(), "accept-certificate", G_CALLBACK(accept_pinned_certificate), pending->pinned);
        pending->message = message;
        SoupSession* session = pending->session.get();
        soup_session_send_async(
            session, message.get(), G_PRIORITY_DEFAULT, nullptr, &on_sent, pending.release());
    }

    struct RelayTask {
        std::string method;
        std::string address;
        std::optional<std::string> body;
        // Owned by the relay, which stops the worker before it lets the certificate go.
        GTlsCertificate* pinned;
        std::function<void(RelayAnswer)> done;
    };

    // Runs on the worker thread.
    void start_request(RelayTask& task)
    {
        // A session of its own for every request: nothing is shared between calls.
        auto pending = std::make_unique<PendingRequest>();
        pending->session = adopt_gref(soup_session_new());
        pending->method = task.method;
        pending->body = std::move(task.body);
        pending->pinned = task.pinned;
        pending->done = std::move(task.done);
        send(std::move(pending), task.address);
    }

    void reply_with(const ReplyCallback& reply, RelayAnswer answer)
    {
        if (answer.is_error()) {
            reply(answer.release_error());
            return;
        }
        reply(
            nlohmann::ordered_json { { "status", answer.value().status }, { "body", answer.value().body } });
    }

} // namespace

ApiRelay::~ApiRelay()
{
    if (!m_worker.joinable())
        return;
    // Requests still in flight are abandoned with the worker's loop; their pages are gone too.
    g_main_loop_quit(m_loop.get());
    m_worker.join();
}

void ApiRelay::pin_certificate(GRef<GTlsCertificate> certificate) { m_pinned = std::move(certificate); }

GMainContext* ApiRelay::worker_context()
{
    std::call_once(m_started, [this] {
        m_context.reset(g_main_context_new());
        m_loop.reset(g_main_loop_new(m_context.get(), FALSE));
        m_worker = std::thread([context = m_context.get(), loop = m_loop.get()] {
            g_main_context_push_thread_default(context);
            g_main_loop_run(loop);
            g_main_context_pop_thread_default(context);
        });
    });
    return m_context.get();
}

void ApiRelay::request(const char* method, const std::string& path, const std::optional<nlohmann::json>& body,
    std::function<void(RelayAnswer)> done)
{
    if (!is_relay_path_allowed(path)) {
        done(Error::from("blocked"));
        return;
    }
    auto* task = new RelayTask { method, std::string(config::kServiceOrigin) + path,
        body ? std::optional<std::string>(body->dump()) : std::nullopt, m_pinned.get(), std::move(done) };
    g_main_context_invoke_full(
        worker_context(), G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            start_request(*static_cast<RelayTask*>(data));
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<RelayTask*>(data); });
}

namespace commands {

    void api_post(CommandContext& context, ApiPostArgs args, ReplyCallback reply)
    {
        context.relay.request("POST", args.path, std::optional<nlohmann::json>(std::move(args.body)),
            [reply = std::move(reply)](RelayAnswer answer) { reply_with(reply, std::move(answer)); });
    }

    void api_get(CommandContext& context, ApiGetArgs args, ReplyCallback reply)
    {
        context.relay.request("GET", args.path, std::nullopt,
            [reply = std::move(reply)](RelayAnswer answer) { reply_with(reply, std::move(answer)); });
    }

} // namespace commands

} // namespace mirel
