#pragma once

#include "Database.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mirel::devservice {

inline constexpr std::size_t kMaxBodyBytes = 2 * 1024 * 1024;
inline constexpr int kMaxFailedLogins = 5;
inline constexpr std::int64_t kFailureWindowSeconds = 15 * 60;
inline constexpr std::int64_t kSessionLifetimeSeconds = 30 * 24 * 60 * 60;

struct HttpRequest {
    std::string method;
    std::string path; // without the query
    std::string query; // raw text after "?", still percent-encoded
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct HttpResponse {
    int status { 200 };
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Everything the service does with a request, without any socket: the HTTP server and the
// fuzz target both call handle().
class Service {
public:
    struct Options {
        // Argon2id cost of the stored login-hash records.
        unsigned long long pwhashOpsLimit;
        std::size_t pwhashMemLimit;
        std::string mailDomain;
    };
    static Options default_options();

    Service(std::unique_ptr<Database>, Options);

    HttpResponse handle(const HttpRequest&);

    // Lets tests and the fuzz target move time.
    void setClock(std::function<std::int64_t()> clock) { m_clock = std::move(clock); }

private:
    HttpResponse handleApi(const HttpRequest&);
    HttpResponse handlePage(const HttpRequest&);
    HttpResponse registerAccount(const HttpRequest&);
    HttpResponse login(const HttpRequest&);
    HttpResponse getPublicKey(const HttpRequest&);
    HttpResponse getPfp(const HttpRequest&);

    struct Page {
        std::string contentType;
        std::string body;
    };

    std::unique_ptr<Database> m_db;
    Options m_options;
    std::function<std::int64_t()> m_clock;
    std::map<std::string, Page, std::less<>> m_pages;
};

} // namespace mirel::devservice
