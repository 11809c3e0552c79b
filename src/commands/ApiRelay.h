#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace mirel {

struct RelayResult {
    int status;
    std::string body;
};
// The result, or the error text: "blocked", or the HTTP client's message when no response came.
using RelayAnswer = std::variant<RelayResult, std::string>;

// Sends one request to the service origin + path on a session of its own, without blocking
// the UI thread; `done` runs on the UI thread. `body` is only sent for POST.
void relay_request(const char* method, const std::string& path, const std::optional<nlohmann::json>& body,
    std::function<void(RelayAnswer)> done);

} // namespace mirel
