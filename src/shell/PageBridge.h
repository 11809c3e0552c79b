#pragma once

#include "core/GOwned.h"

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace mirel::shell {

// The answer channel of one call from a page. It answers once; later answers are ignored.
// Async work may keep it alive past the handling of the call.
class BridgeReply {
public:
    explicit BridgeReply(WebKitScriptMessageReply*);
    ~BridgeReply();
    BridgeReply(const BridgeReply&) = delete;
    BridgeReply& operator=(const BridgeReply&) = delete;

    void resolve(const nlohmann::ordered_json& value);
    void reject(const std::string& message);

private:
    void send(const std::string& payload);

    WebKitScriptMessageReply* m_reply;
};

// One call of __SHELL__.core.invoke(command, args), as decoded from the bridge.
struct BridgeCall {
    std::string window_label;
    std::string view_label;
    // The address of the calling document, as its own top frame reports it.
    std::string page_address;
    std::string command;
    nlohmann::json args;
    std::shared_ptr<BridgeReply> reply;
};

// Scripts and the native end of the page bridge. The native message handler lives in a script
// world of its own, so neither page scripts nor sub-frames can post to it; the page-facing
// __SHELL__ object in the main world reaches that world through DOM events of the top document.
namespace page_bridge {
extern const char kWorldName[];
extern const char kHandlerName[];
const char* main_world_script();
const char* isolated_world_script();
} // namespace page_bridge

} // namespace mirel::shell
