#include "shell/PageBridge.h"

namespace mirel::shell {

namespace page_bridge {

    const char kWorldName[] = "mirel-shell-bridge";
    const char kHandlerName[] = "mirelShell";

    // Runs in the main world of the top frame before the page's own scripts and markup. It keeps
    // private copies of everything it uses and calls the prototypes' methods, so neither a page
    // that later replaces JSON, CustomEvent or dispatchEvent nor a named element of its markup
    // that shadows the document's members (<img name="dispatchEvent">) can disturb the bridge.
    const char* main_world_script()
    {
        return R"JS((function () {
  if (window.__SHELL__) return;
  var doc = document;
  var apply = Reflect.apply;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var listen = EventTarget.prototype.addEventListener;
  var detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  var stringify = JSON.stringify, parse = JSON.parse;
  var Custom = CustomEvent, P = Promise, Str = String;
  var pending = Object.create(null);
  var next = 1;
  apply(listen, doc, ['__mirel_shell_reply', function (event) {
    var detail = apply(detailOf, event, []);
    if (typeof detail !== 'string') return;
    var reply;
    try { reply = parse(detail); } catch (e) { return; }
    var entry = pending[reply.id];
    if (!entry) return;
    delete pending[reply.id];
    if (reply.ok) entry.resolve(reply.value); else entry.reject(reply.error);
  }, true]);
  function invoke(command, args) {
    return new P(function (resolve, reject) {
      var id = next++;
      var message;
      try {
        message = stringify({ id: id, command: Str(command), args: args === undefined ? {} : args });
      } catch (e) {
        reject('Command ' + Str(command) + ': arguments are not JSON');
        return;
      }
      pending[id] = { resolve: resolve, reject: reject };
      apply(dispatch, doc, [new Custom('__mirel_shell_call', { detail: message })]);
    });
  }
  var core = Object.freeze({ invoke: invoke });
  Object.defineProperty(window, '__SHELL__', {
    value: Object.freeze({ core: core }), writable: false, configurable: false, enumerable: false
  });
})();)JS";
    }

    // Runs in the shell's own world of the top frame only. Its view of `location`, of the
    // message handler and of the prototypes cannot be touched by the page; the document's members
    // can (a named element of the page's markup shadows them in every world), so it calls the
    // prototypes' methods on the document.
    const char* isolated_world_script()
    {
        return R"JS((function () {
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mirelShell;
  if (!handler) return;
  var doc = document;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var listen = EventTarget.prototype.addEventListener;
  function answer(id, payload) {
    payload.id = id;
    Reflect.apply(dispatch, doc, [new CustomEvent('__mirel_shell_reply', { detail: JSON.stringify(payload) })]);
  }
  Reflect.apply(listen, doc, ['__mirel_shell_call', function (event) {
    if (typeof event.detail !== 'string') return;
    var request;
    try { request = JSON.parse(event.detail); } catch (e) { return; }
    if (!request || typeof request.id !== 'number') return;
    var id = request.id;
    var message = JSON.stringify({ command: request.command, args: request.args, address: location.href });
    handler.postMessage(message).then(function (reply) {
      var parsed;
      try { parsed = JSON.parse(reply); } catch (e) { parsed = { ok: false, error: 'invalid reply' }; }
      answer(id, parsed);
    }, function (error) {
      answer(id, { ok: false, error: String(error && error.message ? error.message : error) });
    });
  }, true]);
})();)JS";
    }

} // namespace page_bridge

BridgeReply::BridgeReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : m_reply(webkit_script_message_reply_ref(reply))
    , m_context(retain_gref(context))
{
}

BridgeReply::~BridgeReply()
{
    if (m_reply) {
        // A call that was never answered must not leave the page's promise pending forever.
        send(nlohmann::json { { "ok", false }, { "error", "call dropped" } }.dump());
    }
}

void BridgeReply::resolve(const nlohmann::ordered_json& value)
{
    send(nlohmann::ordered_json { { "ok", true }, { "value", value } }.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void BridgeReply::reject(const std::string& message)
{
    send(nlohmann::json { { "ok", false }, { "error", message } }.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void BridgeReply::send(const std::string& payload)
{
    if (!m_reply)
        return;
    ScriptMessageReplyPtr reply = std::move(m_reply);
    // The answer is made in the engine's own context of the message. With a JavaScript VM of
    // our own beside it, the engine crashed in its string table after a few thousand calls;
    // creating a VM for each reply is slow, and tearing one down crashes the allocator.
    auto value = adopt_gref(jsc_value_new_string(m_context.get(), payload.c_str()));
    webkit_script_message_reply_return_value(reply.get(), value.get());
}

} // namespace mirel::shell
