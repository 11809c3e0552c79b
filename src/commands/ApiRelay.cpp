#include "commands/ApiRelay.h"

#include "commands/Dispatcher.h"
#include "commands/RelayPath.h"
#include "core/BuildConfig.h"
#include "shell/GOwned.h"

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

void finish_request(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingRequest> pending(static_cast<PendingRequest*>(data));
    GErrorPtr error;
    GBytesPtr bytes(soup_session_send_and_read_finish(SOUP_SESSION(source), result, GErrorOut(error)));
    const guint status = soup_message_get_status(pending->message.get());
    if (!bytes && status == 0) {
        pending->done(std::string(error ? error->message : "the request failed"));
        return;
    }
    std::string body;
    if (bytes) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
        GCharPtr valid(g_utf8_make_valid(data ? data : "", static_cast<gssize>(size)));
        body = valid.get();
    }
    pending->done(RelayResult { static_cast<int>(status), std::move(body) });
}

} // namespace

void relay_request(const char* method, const std::string& path, const std::optional<nlohmann::json>& body,
    std::function<void(RelayAnswer)> done)
{
    if (!is_relay_path_allowed(path)) {
        done(std::string("blocked"));
        return;
    }
    const std::string address = std::string(config::kServiceOrigin) + path;
    GRef<SoupMessage> message = adopt_gref(soup_message_new(method, address.c_str()));
    if (!message) {
        done(std::string("the address " + address + " is not valid"));
        return;
    }
    if (body) {
        std::string text = body->dump();
        GBytesPtr bytes(g_bytes_new(text.data(), text.size()));
        soup_message_set_request_body_from_bytes(message.get(), "application/json", bytes.get());
    }
    g_signal_connect(message.get(), "accept-certificate", G_CALLBACK(accept_pinned_certificate), nullptr);

    auto* pending = new PendingRequest { adopt_gref(soup_session_new()), message, std::move(done) };
    soup_session_send_and_read_async(pending->session.get(), pending->message.get(), G_PRIORITY_DEFAULT, nullptr,
        &finish_request, pending);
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
