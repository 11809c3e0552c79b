#pragma once

#include "core/GOwned.h"
#include "core/Result.h"

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace mirel {

struct RelayResult {
    int status;
    std::string body;
};
// The result, or the error: "blocked", or the HTTP client's message when no response came.
using RelayAnswer = Result<RelayResult>;

// Sends the sign-in page's requests to the service's API. Requests run on a worker thread with a
// main loop of its own, started with the first request: setting up a TLS connection (the TLS
// library reads the whole system trust store for each one) would otherwise hold the UI thread for
// milliseconds per request, and for seconds when many start at once.
class ApiRelay {
public:
    ApiRelay() = default;
    ~ApiRelay();
    ApiRelay(const ApiRelay&) = delete;
    ApiRelay& operator=(const ApiRelay&) = delete;

    // The certificate trusted for the service host in addition to the system's trust; set
    // before the first request.
    void pin_certificate(GRef<GTlsCertificate>);

    // Sends one request to the service origin + path on a session of its own, without blocking
    // the UI thread; `done` runs on the UI thread. `body` is only sent for POST.
    void request(const char* method, const std::string& path, const std::optional<nlohmann::json>& body,
        std::function<void(RelayAnswer)> done);

private:
    GMainContext* worker_context();

    GRef<GTlsCertificate> m_pinned;
    std::once_flag m_started;
    GMainContextPtr m_context;
    GMainLoopPtr m_loop;
    std::thread m_worker;
};

} // namespace mirel
