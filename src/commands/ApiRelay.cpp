#include "commands/ApiRelay.h"

#include "commands/Dispatcher.h"
#include "commands/RelayPath.h"
#include "core/BuildConfig.h"
#include "core/GOwned.h"
#include "shell/UiThread.h"

#include <libsoup/soup.h>

namespace mirel {

namespace {

GTlsCertificate* pinned_certificate()
{
    // Parsed once; lives for the whole process.
    static GTlsCertificate* certificate = [] () -> GTlsCertificate* {
        if (!*config::kServiceCertPem)
            return nullptr;
        return g_tls_certificate_new_from_pem(config::kServiceCertPem, -1, nullptr);
    }();
    return certificate;
}

// The pinned certificate is trusted for the service host only, in addition to the system's
// trust store, which libsoup has already consulted when this runs.
gboolean accept_pinned_certificate(SoupMessage* message, GTlsCertificate* peer, GTlsCertificateFlags, gpointer)
{
    GTlsCertificate* pinned = pinned_certificate();
    GUri* uri = soup_message_get_uri(message);
    return pinned && uri && g_strcmp0(g_uri_get_host(uri), config::kServiceHost) == 0
        && g_tls_certificate_is_same(peer, pinned);
}

struct PendingRequest {
    GRef<SoupSession> session;
    GRef<SoupMessage> message;
    std::function<void(RelayAnswer)> done;
};

// Answers on the UI thread, whatever thread the request ran on.
void answer_on_ui(std::function<void(RelayAnswer)> done, RelayAnswer answer)
{
    shell::post_to_ui([done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
}

void finish_request(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingRequest> pending(static_cast<PendingRequest*>(data));
    GErrorPtr error;
    GBytesPtr bytes(soup_session_send_and_read_finish(SOUP_SESSION(source), result, GErrorOut(error)));
    const guint status = soup_message_get_status(pending->message.get());
    if (!bytes && status == 0) {
        answer_on_ui(std::move(pending->done), std::string(error ? error->message : "the request failed"));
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

// The relay's requests run on a worker thread with a main loop of its own: setting up a TLS
// connection (the TLS library reads the whole system trust store for each one) would otherwise
// hold the UI thread for milliseconds per request, and for seconds when many start at once.
GMainContext* relay_context()
{
    static GMainContext* const context = [] {
        GMainContext* created = g_main_context_new();
        GThread* thread = g_thread_new("mirel-relay", [](gpointer data) -> gpointer {
            auto* context = static_cast<GMainContext*>(data);
            g_main_context_push_thread_default(context);
            GMainLoop* loop = g_main_loop_new(context, FALSE);
            g_main_loop_run(loop);
            return nullptr;
        }, created);
        g_thread_unref(thread);
        return created;
    }();
    return context;
}

void start_request(std::string method, std::string address, std::optional<std::string> body,
    std::function<void(RelayAnswer)> done)
{
    GRef<SoupMessage> message = adopt_gref(soup_message_new(method.c_str(), address.c_str()));
    if (!message) {
        answer_on_ui(std::move(done), std::string("the address " + address + " is not valid"));
        return;
    }
    if (body) {
        GBytesPtr bytes(g_bytes_new(body->data(), body->size()));
        soup_message_set_request_body_from_bytes(message.get(), "application/json", bytes.get());
    }
    g_signal_connect(message.get(), "accept-certificate", G_CALLBACK(accept_pinned_certificate), nullptr);

    // A session of its own for every request: nothing is shared between calls.
    auto* pending = new PendingRequest { adopt_gref(soup_session_new()), message, std::move(done) };
    soup_session_send_and_read_async(pending->session.get(), pending->message.get(), G_PRIORITY_DEFAULT, nullptr,
        &finish_request, pending);
}

} // namespace

void relay_request(const char* method, const std::string& path, const std::optional<nlohmann::json>& body,
    std::function<void(RelayAnswer)> done)
{
    if (!is_relay_path_allowed(path)) {
        done(std::string("blocked"));
        return;
    }
    struct Task {
        std::string method;
        std::string address;
        std::optional<std::string> body;
        std::function<void(RelayAnswer)> done;
    };
    auto* task = new Task { method, std::string(config::kServiceOrigin) + path,
        body ? std::optional<std::string>(body->dump()) : std::nullopt, std::move(done) };
    g_main_context_invoke_full(relay_context(), G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* task = static_cast<Task*>(data);
            start_request(std::move(task->method), std::move(task->address), std::move(task->body), std::move(task->done));
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<Task*>(data); });
}

static void reply_with(const std::shared_ptr<shell::BridgeReply>& reply, RelayAnswer answer)
{
    if (auto* result = std::get_if<RelayResult>(&answer))
        reply->resolve(nlohmann::ordered_json { { "status", result->status }, { "body", result->body } });
    else
        reply->reject(std::get<std::string>(answer));
}

void register_relay_commands(Dispatcher& dispatcher)
{
    dispatcher.add("api_post", AsyncCommand([](App&, DecodedArgs args, std::shared_ptr<shell::BridgeReply> reply) {
        relay_request("POST", args.text("path"), args.any("body"),
            [reply](RelayAnswer answer) { reply_with(reply, std::move(answer)); });
    }));
    dispatcher.add("api_get", AsyncCommand([](App&, DecodedArgs args, std::shared_ptr<shell::BridgeReply> reply) {
        relay_request("GET", args.text("path"), std::nullopt,
            [reply](RelayAnswer answer) { reply_with(reply, std::move(answer)); });
    }));
}

} // namespace mirel
