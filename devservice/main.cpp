// mirel-devservice: the reference service over HTTPS.
//
//   mirel-devservice --listen 127.0.0.1:PORT --data DIR [--cert PEM --key PEM]
//   mirel-devservice --data DIR --lock-account NAME | --unlock-account NAME

#include "Checks.h"
#include "Database.h"
#include "Service.h"
#include "core/GOwned.h"

#include <glib-unix.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using namespace mirel;
using namespace mirel::devservice;

namespace {

// early_handler stores the body string on the message under this key, and on_got_chunk and
// request_handler fetch it from there, so all three must use the same key.
constexpr const char* kBodyKey = "mirel-devservice-body";

// An empty string means the option was not given, so an explicit empty value such as --data "" is
// refused like a missing one. The certificate paths start from build-time defaults.
struct Arguments {
    std::string listen;
    std::string data;
    std::string cert = MIREL_DEVCERT_DIR "/cert.pem";
    std::string key = MIREL_DEVCERT_DIR "/key.pem";
    std::string lockAccount;
    std::string unlockAccount;
};

void usage(FILE* out)
{
    std::fputs("usage: mirel-devservice --listen 127.0.0.1:PORT --data DIR [--cert PEM --key PEM]\n"
               "       mirel-devservice --data DIR --lock-account NAME\n"
               "       mirel-devservice --data DIR --unlock-account NAME\n"
               "PORT 0 picks a free port; the line \"listening on https://HOST:PORT\" tells which.\n",
        out);
}

// Each option takes the next argument as its value, whatever it looks like: "--data --listen"
// stores "--listen" as the folder. A repeated option keeps its last value, and --help exits before
// later arguments are looked at.
bool parse_arguments(int argc, char** argv, Arguments& args)
{
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            usage(stdout);
            std::exit(0);
        }
        std::string* target = option == "--listen" ? &args.listen
            : option == "--data"                   ? &args.data
            : option == "--cert"                   ? &args.cert
            : option == "--key"                    ? &args.key
            : option == "--lock-account"           ? &args.lockAccount
            : option == "--unlock-account"         ? &args.unlockAccount
                                                   : nullptr;
        if (!target) {
            std::fprintf(stderr, "mirel-devservice: unknown option %s\n", option.c_str());
            return false;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "mirel-devservice: %s needs a value\n", option.c_str());
            return false;
        }
        *target = argv[++i];
    }
    return true;
}

// Prints the reason itself and returns null on failure, so callers only have to choose an exit
// code. Mode 0700 applies to folders created here; existing ones keep theirs.
std::unique_ptr<Database> open_database(const std::string& dir)
{
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
        std::fprintf(stderr, "mirel-devservice: cannot create the data folder %s: %s\n", dir.c_str(),
            g_strerror(errno));
        return nullptr;
    }
    GCharPtr path(g_build_filename(dir.c_str(), "devservice.sqlite3", nullptr));
    std::string error;
    auto db = Database::open(path.get(), error);
    if (!db)
        std::fprintf(stderr, "mirel-devservice: cannot use the database %s: %s\n", path.get(), error.c_str());
    return db;
}

// Works on the database file directly, without starting a server. When both account options are
// given, the lock wins and the unlock name is ignored. Returns 2 for a missing option, 1 for a
// failure.
int set_lock(const Arguments& args)
{
    bool lock = !args.lockAccount.empty();
    const std::string& name = lock ? args.lockAccount : args.unlockAccount;
    if (args.data.empty()) {
        std::fputs("mirel-devservice: --data DIR is required\n", stderr);
        return 2;
    }
    auto db = open_database(args.data);
    if (!db)
        return 1;
    if (!db->setLocked(name, lock)) {
        std::fprintf(stderr, "mirel-devservice: no account named %s\n", name.c_str());
        return 1;
    }
    std::printf("account %s %s\n", name.c_str(), lock ? "locked" : "unlocked");
    return 0;
}

// Bodies are collected by the server itself so that an endless upload costs at most one byte
// over the limit; the handler then answers 413.
void on_got_chunk(SoupServerMessage* msg, GBytes* chunk, gpointer)
{
    auto* body = static_cast<std::string*>(g_object_get_data(G_OBJECT(msg), kBodyKey));
    if (!body || body->size() > kMaxBodyBytes)
        return;
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(chunk, &size));
    // The check above leaves the size at or below the limit, so the subtraction cannot wrap and
    // yields at least 1. With 10 bytes left to the limit, a 4096-byte chunk adds 11, and later
    // chunks are dropped.
    body->append(data, std::min<std::size_t>(size, kMaxBodyBytes + 1 - body->size()));
}

// Runs once the headers are in and before the body is read. A declared length over the limit is
// answered here, and the status set makes libsoup skip request_handler. A chunked upload declares
// no length, so only the cap in on_got_chunk bounds it.
void early_handler(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer)
{
    auto* headers = soup_server_message_get_request_headers(msg);
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH
        && soup_message_headers_get_content_length(headers) > static_cast<goffset>(kMaxBodyBytes)) {
        // SOUP_MEMORY_STATIC keeps a pointer instead of a copy, so the array must outlive this
        // call. The length leaves out the terminating NUL.
        static constexpr char body[] = "{\"error\":\"Request body is too large (at most 2 MB).\"}";
        soup_server_message_set_status(msg, 413, nullptr);
        soup_server_message_set_response(
            msg, "application/json; charset=utf-8", SOUP_MEMORY_STATIC, body, sizeof(body) - 1);
        soup_message_headers_append(soup_server_message_get_response_headers(msg), "Connection", "close");
        return;
    }
    // Without this, libsoup would also keep every chunk itself and the cap on our own string would
    // not bound memory.
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
    // The message owns the string and deletes it when it is finalized, even if the client
    // disconnects before request_handler runs.
    g_object_set_data_full(G_OBJECT(msg), kBodyKey, new std::string,
        [](gpointer body) { delete static_cast<std::string*>(body); });
    g_signal_connect(msg, "got-chunk", G_CALLBACK(on_got_chunk), nullptr);
}

void request_handler(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer userData)
{
    auto& service = *static_cast<Service*>(userData);
    HttpRequest request;
    request.method = soup_server_message_get_method(msg);
    GUri* uri = soup_server_message_get_uri(msg);
    request.path = g_uri_get_path(uri);
    if (const char* query = g_uri_get_query(uri))
        request.query = query;
    soup_message_headers_foreach(
        soup_server_message_get_request_headers(msg),
        [](const char* name, const char* value, gpointer headers) {
            static_cast<decltype(request.headers)*>(headers)->emplace_back(name, value);
        },
        &request.headers);
    // Only the contents are moved out; the emptied string stays attached and is still freed by the
    // message.
    if (auto* body = static_cast<std::string*>(g_object_get_data(G_OBJECT(msg), kBodyKey)))
        request.body = std::move(*body);

    HttpResponse response = service.handle(request);
    soup_server_message_set_status(msg, response.status, nullptr);
    auto* headers = soup_server_message_get_response_headers(msg);
    for (auto& [name, value] : response.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    // The response is a local that dies on return, so libsoup must take a copy of the body.
    soup_server_message_set_response(
        msg, response.contentType.c_str(), SOUP_MEMORY_COPY, response.body.data(), response.body.size());
}

gboolean quit_loop(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv)
{
    Arguments args;
    if (!parse_arguments(argc, argv, args)) {
        usage(stderr);
        return 2;
    }
    // Account commands come before the --listen check because they need only --data.
    if (!args.lockAccount.empty() || !args.unlockAccount.empty())
        return set_lock(args);
    if (args.listen.empty() || args.data.empty()) {
        usage(stderr);
        return 2;
    }

    // Splitting at the last colon keeps IPv6 addresses whole: "[::1]:8443" gives "[::1]" and
    // "8443", and the brackets are then stripped. Without a colon both parts stay empty and are
    // refused below.
    auto colon = args.listen.rfind(':');
    std::string host = colon == std::string::npos ? std::string() : args.listen.substr(0, colon);
    std::string portText = colon == std::string::npos ? std::string() : args.listen.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    guint64 port = 0;
    // Names such as "localhost" are refused, since the socket address below is built from an IP
    // literal only. The port must be all digits and at most 65535; 0 is allowed.
    if (host.empty() || !g_hostname_is_ip_address(host.c_str())
        || !g_ascii_string_to_unsigned(portText.c_str(), 10, 0, 65535, &port, nullptr)) {
        std::fprintf(
            stderr, "mirel-devservice: --listen needs an IP address and a port, such as 127.0.0.1:8443\n");
        return 2;
    }

    GErrorPtr error;
    // Loaded before the database is opened, so a bad certificate path does not leave a new data
    // folder behind.
    GTlsCertificate* certificate
        = g_tls_certificate_new_from_files(args.cert.c_str(), args.key.c_str(), GErrorOut(error));
    if (!certificate) {
        std::fprintf(stderr, "mirel-devservice: cannot load the TLS certificate %s with key %s: %s\n",
            args.cert.c_str(), args.key.c_str(), error->message);
        return 1;
    }
    auto tlsCertificate = adopt_gref(certificate);

    auto db = open_database(args.data);
    if (!db)
        return 1;
    auto options = Service::default_options();
    options.mailDomain = MIREL_MAIL_DOMAIN;
    // Must be declared before the server, whose handler holds its address: locals are destroyed in
    // reverse order, so the service outlives the server.
    Service service(std::move(db), options);

    auto server = adopt_gref(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "tls-certificate",
        tlsCertificate.get(), "server-header", "mirel-devservice", nullptr)));
    // A null path registers both handlers for every path; routing is left to Service::handle.
    soup_server_add_early_handler(server.get(), nullptr, early_handler, nullptr, nullptr);
    soup_server_add_handler(server.get(), nullptr, request_handler, &service, nullptr);

    auto address = adopt_gref(g_inet_socket_address_new_from_string(host.c_str(), static_cast<guint>(port)));
    if (!soup_server_listen(server.get(), address.get(), SOUP_SERVER_LISTEN_HTTPS, GErrorOut(error))) {
        std::fprintf(
            stderr, "mirel-devservice: cannot listen on %s: %s\n", args.listen.c_str(), error->message);
        return 1;
    }

    // With port 0 the system picks the port, so the real one is read back from the listening
    // server.
    int boundPort = static_cast<int>(port);
    GSList* uris = soup_server_get_uris(server.get());
    if (uris)
        boundPort = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

    GMainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
    // Installed before the address is printed, so a script that waits for that line can stop the
    // server at once.
    g_unix_signal_add(SIGINT, quit_loop, loop.get());
    g_unix_signal_add(SIGTERM, quit_loop, loop.get());

    bool ipv6 = std::strchr(host.c_str(), ':');
    std::printf(
        "listening on https://%s%s%s:%d\n", ipv6 ? "[" : "", host.c_str(), ipv6 ? "]" : "", boundPort);
    // Output to a pipe is block-buffered, so without the flush a waiting parent process would not
    // see the line while the loop runs.
    std::fflush(stdout);
    g_main_loop_run(loop.get());
    soup_server_disconnect(server.get());
    return 0;
}
