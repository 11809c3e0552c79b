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

    struct PendingRequest {
        GRef<SoupSession> session;
        GRef<SoupMessage> message;
        std::function<void(RelayAnswer)> done;
    };

    // Answers on the UI thread, whatever thread the request ran on.
    void answer_on_ui(std::function<void(RelayAnswer)> done, RelayAnswer answer)
    {
        shell::post_to_ui(
            [done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
    }

    void finish_request(GObject* source, GAsyncResult* result, gpointer data)
    {
        std::unique_ptr<PendingRequest> pending(static_cast<PendingRequest*>(data));
        GErrorPtr error;
        GBytesPtr bytes(soup_session_send_and_read_finish(SOUP_SESSION(source), result, GErrorOut(error)));
        const guint status = soup_message_get_status(pending->message.get());
        if (!bytes && status == 0) {
            answer_on_ui(std::move(pending->done), error_from(error, "the request failed"));
            return;
        }
        std::string body;
        if (bytes) {
            gsize size = 0;
            const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
            GCharPtr valid(g_utf8_make_valid(data ? data : "", static_cast<gssize>(size)));
            body = valid.get();
        }
        answer_on_ui(std::move(pending->done), RelayResult { static_cast<int>(status), std::move(body) });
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
        GRef<SoupMessage> message = adopt_gref(soup_message_new(task.method.c_str(), task.address.c_str()));
        if (!message) {
            answer_on_ui(std::move(task.done), Error::from("the address " + task.address + " is not valid"));
            return;
        }
        if (task.body) {
            GBytesPtr bytes(g_bytes_new(task.body->data(), task.body->size()));
            soup_message_set_request_body_from_bytes(message.get(), "application/json", bytes.get());
        }
        if (task.pinned)
            g_signal_connect(
                message.get(), "accept-certificate", G_CALLBACK(accept_pinned_certificate), task.pinned);

        // A session of its own for every request: nothing is shared between calls.
        auto* pending = new PendingRequest { adopt_gref(soup_session_new()), message, std::move(task.done) };
        soup_session_send_and_read_async(pending->session.get(), pending->message.get(), G_PRIORITY_DEFAULT,
            nullptr, &finish_request, pending);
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
