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
    // `context` is the one that holds the call's message: the answer is made in it too.
    BridgeReply(WebKitScriptMessageReply*, JSCContext* context);
    ~BridgeReply();
    BridgeReply(const BridgeReply&) = delete;
    BridgeReply& operator=(const BridgeReply&) = delete;

    void resolve(const nlohmann::ordered_json& value);
    void reject(const std::string& message);

private:
    void send(const std::string& payload);

    using ScriptMessageReplyPtr = GUnique<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
    ScriptMessageReplyPtr m_reply;
    GRef<JSCContext> m_context;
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

// The two scripts of the page bridge and the names they share with ShellView, which registers
// the native message handler. The handler is registered in a script world of its own, and only
// the top frame gets the script of that world, so neither page scripts nor sub-frames can post
// to it directly. The page-facing __SHELL__ object in the main world reaches that script
// through DOM events of the top document; the script adds the top frame's own address to every
// call, which the access rules then judge.
namespace page_bridge {
    extern const char kWorldName[];
    extern const char kHandlerName[];
    const char* main_world_script();
    const char* isolated_world_script();
} // namespace page_bridge

} // namespace mirel::shell
