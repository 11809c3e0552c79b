// Direct libsoup requests to one service address: the baseline that the relay benchmark
// (bench/relay_bench.py) sets the relay against.
//
//   relay_direct URL COUNT MODE CERT.pem [burst|burst-thread]
//
// MODE says how each request gets its HTTP client:
//   new-session               a SoupSession per request with libsoup's defaults, as the relay does;
//   shared-session            one SoupSession for the whole run (keep-alive, one TLS handshake).
// The certificate CERT.pem is trusted for the URL's host only, as in the relay.
//
// Without "burst" the requests run one after another and each is timed (COUNT "-" reads one
// count per line of standard input and runs a sequence for each, so that a caller can interleave
// them with its own work); prints, per sequence,
// {"status": S, "us": [t1, t2, ...], "tls_setup_us": [...]}, the second list holding, for each new
// connection, the time from the TCP connection to the start of the TLS handshake (the TLS
// connection's setup, done on the calling thread). With "burst" all COUNT requests start at once;
// prints
// {"answered": N, "total_us": T, "longest_gap_us": G}, where G is the longest gap between ticks of
// a 1 ms timer on the main thread's context while they run. "burst-thread" runs the requests on a
// worker thread with a main context of its own (a new session per request), leaving the main
// thread's context free: how the relay could keep its TLS work off the UI thread.

#include "core/GOwned.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using mirel::adopt_gref;
using mirel::GRef;

namespace {

enum class Mode { NewSession, SharedSession };

GTlsCertificate* s_pinned;
std::string s_host;
Mode s_mode;

gboolean accept_certificate(SoupMessage* message, GTlsCertificate* peer, GTlsCertificateFlags, gpointer)
{
    GUri* uri = soup_message_get_uri(message);
    return s_pinned && uri && s_host == g_uri_get_host(uri) && g_tls_certificate_is_same(peer, s_pinned);
}

GRef<SoupSession> make_session() { return adopt_gref(soup_session_new()); }

struct Request {
    GRef<SoupSession> session;
    GRef<SoupMessage> message;
    gint64 start { 0 };
    gint64 end { 0 };
    // Between the TCP connection and the start of the TLS handshake: the TLS connection's setup.
    gint64 connected { 0 };
    gint64 tls_setup { 0 };
    guint status { 0 };
    bool failed { false };
    int* pending { nullptr };
    GMainLoop* loop { nullptr };
};

void finished(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* request = static_cast<Request*>(data);
    GError* error = nullptr;
    GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
    request->status = soup_message_get_status(request->message.get());
    if (!bytes) {
        std::fprintf(stderr, "relay_direct: %s\n", error ? error->message : "the request failed");
        request->failed = true;
    }
    if (error)
        g_error_free(error);
    if (bytes)
        g_bytes_unref(bytes);
    // The relay drops its session and message as soon as the answer is in, before the UI thread
    // takes the next call; the time counts their creation and teardown (the connection's, with
    // its TLS state, goes with the last of them) with the request.
    request->message.reset();
    request->session.reset();
    request->end = g_get_monotonic_time();
    if (--*request->pending == 0)
        g_main_loop_quit(request->loop);
}

void network_event(SoupMessage*, GSocketClientEvent event, GIOStream*, gpointer data)
{
    auto* request = static_cast<Request*>(data);
    if (event == G_SOCKET_CLIENT_CONNECTED)
        request->connected = g_get_monotonic_time();
    else if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING && request->connected)
        request->tls_setup = g_get_monotonic_time() - request->connected;
}

void start(Request& request, const char* url, const GRef<SoupSession>& shared)
{
    request.start = g_get_monotonic_time();
    request.session = shared ? shared : make_session();
    request.message = adopt_gref(soup_message_new("GET", url));
    g_signal_connect(request.message.get(), "accept-certificate", G_CALLBACK(accept_certificate), nullptr);
    g_signal_connect(request.message.get(), "network-event", G_CALLBACK(network_event), &request);
    soup_session_send_and_read_async(
        request.session.get(), request.message.get(), G_PRIORITY_DEFAULT, nullptr, &finished, &request);
}

struct GapProbe {
    gint64 last { g_get_monotonic_time() };
    gint64 longest { 0 };
};

gboolean tick(gpointer data)
{
    auto* probe = static_cast<GapProbe*>(data);
    const gint64 now = g_get_monotonic_time();
    probe->longest = std::max(probe->longest, now - probe->last);
    probe->last = now;
    return G_SOURCE_CONTINUE;
}

// Runs the requests one after another; prints their times. False when one failed.
bool run_sequence(
    std::vector<Request>& requests, const char* url, const GRef<SoupSession>& shared, GMainLoop* loop)
{
    int pending = 0;
    int status = 0;
    for (auto& request : requests) {
        pending = 1;
        request.pending = &pending;
        request.loop = loop;
        start(request, url, shared);
        g_main_loop_run(loop);
        if (request.failed)
            return false;
        status = static_cast<int>(request.status);
    }
    std::printf("{\"status\": %d, \"us\": [", status);
    for (size_t i = 0; i < requests.size(); ++i)
        std::printf("%s%lld", i ? ", " : "", static_cast<long long>(requests[i].end - requests[i].start));
    std::printf("], \"tls_setup_us\": [");
    bool first = true;
    for (const auto& request : requests) {
        if (request.tls_setup) {
            std::printf("%s%lld", first ? "" : ", ", static_cast<long long>(request.tls_setup));
            first = false;
        }
    }
    std::printf("]}\n");
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const bool threaded = argc == 6 && !std::strcmp(argv[5], "burst-thread");
    const bool burst = threaded || (argc == 6 && !std::strcmp(argv[5], "burst"));
    if (argc != 5 && !burst) {
        std::fprintf(stderr,
            "usage: relay_direct URL COUNT new-session|shared-session CERT.pem [burst|burst-thread]\n");
        return 2;
    }
    const char* url = argv[1];
    // "-": sequences whose lengths come on standard input, one per line.
    const int count = std::max(1, std::atoi(argv[2]));
    if (!std::strcmp(argv[3], "new-session"))
        s_mode = Mode::NewSession;
    else if (!std::strcmp(argv[3], "shared-session"))
        s_mode = Mode::SharedSession;
    else {
        std::fprintf(stderr, "relay_direct: unknown mode %s\n", argv[3]);
        return 2;
    }
    GError* error = nullptr;
    s_pinned = g_tls_certificate_new_from_file(argv[4], &error);
    if (!s_pinned) {
        std::fprintf(stderr, "relay_direct: %s\n", error->message);
        return 1;
    }
    GUri* uri = g_uri_parse(url, G_URI_FLAGS_NONE, nullptr);
    if (!uri) {
        std::fprintf(stderr, "relay_direct: %s is not a valid address\n", url);
        return 2;
    }
    s_host = g_uri_get_host(uri);
    g_uri_unref(uri);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GRef<SoupSession> shared = s_mode == Mode::SharedSession ? make_session() : GRef<SoupSession>();
    std::vector<Request> requests(count);
    if (burst) {
        int pending = count;
        GapProbe probe;
        const guint timer = g_timeout_add(1, &tick, &probe);
        const gint64 begin = g_get_monotonic_time();
        if (threaded) {
            std::thread worker([&] {
                GMainContext* context = g_main_context_new();
                g_main_context_push_thread_default(context);
                GMainLoop* workerLoop = g_main_loop_new(context, FALSE);
                for (auto& request : requests) {
                    request.pending = &pending;
                    request.loop = workerLoop;
                    start(request, url, nullptr);
                }
                g_main_loop_run(workerLoop);
                g_main_loop_unref(workerLoop);
                g_main_context_pop_thread_default(context);
                g_main_context_unref(context);
                g_idle_add(
                    [](gpointer data) {
                        g_main_loop_quit(static_cast<GMainLoop*>(data));
                        return G_SOURCE_REMOVE;
                    },
                    loop);
            });
            g_main_loop_run(loop);
            worker.join();
        } else {
            for (auto& request : requests) {
                request.pending = &pending;
                request.loop = loop;
                start(request, url, shared);
            }
            g_main_loop_run(loop);
        }
        const gint64 total = g_get_monotonic_time() - begin;
        g_source_remove(timer);
        tick(&probe);
        const auto answered = std::count_if(requests.begin(), requests.end(),
            [](const Request& request) { return !request.failed && request.status == 200; });
        std::printf("{\"answered\": %ld, \"total_us\": %lld, \"longest_gap_us\": %lld}\n",
            static_cast<long>(answered), static_cast<long long>(total),
            static_cast<long long>(probe.longest));
    } else if (std::strcmp(argv[2], "-")) {
        if (!run_sequence(requests, url, shared, loop))
            return 1;
    } else {
        // One sequence per line of standard input, each line giving its length.
        char line[64];
        while (std::fgets(line, sizeof line, stdin)) {
            std::vector<Request> sequence(std::max(1, std::atoi(line)));
            if (!run_sequence(sequence, url, shared, loop))
                return 1;
            std::fflush(stdout);
        }
    }
    requests.clear();
    shared.reset();
    g_main_loop_unref(loop);
    g_object_unref(s_pinned);
    return 0;
}
