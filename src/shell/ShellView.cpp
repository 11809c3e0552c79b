#include "shell/ShellView.h"

#include "shell/WebEngine.h"

namespace mirel::shell {

ShellView::ShellView(ViewOptions options, std::string windowLabel, CallHandler handler)
    : m_options(std::move(options))
    , m_windowLabel(std::move(windowLabel))
    , m_callHandler(std::move(handler))
{
}

std::unique_ptr<ShellView> ShellView::create(WebEngine& engine, ViewOptions options, std::string windowLabel, CallHandler handler)
{
    std::unique_ptr<ShellView> view(new ShellView(std::move(options), std::move(windowLabel), std::move(handler)));
    // Each view has its own content manager, so a message tells which view sent it.
    view->m_contentManager = adopt_gref(webkit_user_content_manager_new());
    WebKitUserContentManager* manager = view->m_contentManager.get();

    auto addScript = [manager](const char* source, const char* world) {
        WebKitUserScript* script = world
            ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    };
    addScript(page_bridge::isolated_world_script(), page_bridge::kWorldName);
    addScript(page_bridge::main_world_script(), nullptr);
    if (!view->m_options.initialization_script.empty())
        addScript(view->m_options.initialization_script.c_str(), nullptr);

    view->m_messageHandlerId = g_signal_connect(manager,
        (std::string("script-message-with-reply-received::") + page_bridge::kHandlerName).c_str(),
        G_CALLBACK(&ShellView::on_script_message), view.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(manager,
        page_bridge::kHandlerName, page_bridge::kWorldName);

    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE,
        "javascript-can-open-windows-automatically", FALSE,
        "media-playback-requires-user-gesture", view->m_options.autoplay_without_gesture ? FALSE : TRUE,
        "hardware-acceleration-policy", engine.gpu_compositing()
            ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
        nullptr);
#if defined(MIREL_TEST_HOOKS)
    if (g_getenv("MIREL_TEST_CONSOLE"))
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif

    view->m_webView = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
        "web-context", engine.context(),
        "user-content-manager", manager,
        "settings", settings,
        nullptr));
    g_object_unref(settings);
    // The view is owned here; the container only borrows it.
    g_object_ref_sink(view->m_webView);

    view->m_policyHandlerId = g_signal_connect(view->m_webView, "decide-policy",
        G_CALLBACK(&ShellView::on_decide_policy), view.get());
    gtk_widget_show(GTK_WIDGET(view->m_webView));
    return view;
}

ShellView::~ShellView()
{
    if (m_contentManager) {
        g_signal_handler_disconnect(m_contentManager.get(), m_messageHandlerId);
        webkit_user_content_manager_unregister_script_message_handler(m_contentManager.get(), page_bridge::kHandlerName);
    }
    if (m_webView) {
        g_signal_handler_disconnect(m_webView, m_policyHandlerId);
        if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(m_webView)))
            gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(m_webView));
        gtk_widget_destroy(GTK_WIDGET(m_webView));
        g_object_unref(m_webView);
    }
}

std::string ShellView::address() const
{
    const char* uri = webkit_web_view_get_uri(m_webView);
    return uri ? uri : "";
}

void ShellView::load()
{
    webkit_web_view_load_uri(m_webView, m_options.url.c_str());
}

void ShellView::set_position(double x, double y)
{
    m_bounds.x = x;
    m_bounds.y = y;
    queue_layout();
}

void ShellView::set_size(double width, double height)
{
    m_bounds.width = width;
    m_bounds.height = height;
    queue_layout();
}

void ShellView::queue_layout()
{
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(m_webView)))
        gtk_widget_queue_resize(parent);
}

gboolean ShellView::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self)
{
    auto* view = static_cast<ShellView*>(self);
    auto answer = std::make_shared<BridgeReply>(reply);
    if (!jsc_value_is_string(value)) {
        answer->reject("malformed call");
        return TRUE;
    }
    GCharPtr text(jsc_value_to_string(value));
    auto message = nlohmann::json::parse(text.get(), nullptr, false);
    if (!message.is_object() || !message.contains("command") || !message["command"].is_string()
        || !message.contains("address") || !message["address"].is_string()) {
        answer->reject("malformed call");
        return TRUE;
    }
    BridgeCall call;
    call.window_label = view->m_windowLabel;
    call.view_label = view->m_options.label;
    call.page_address = message["address"].get<std::string>();
    call.command = message["command"].get<std::string>();
    call.args = message.contains("args") ? message["args"] : nlohmann::json::object();
    call.reply = std::move(answer);
    if (view->m_callHandler)
        view->m_callHandler(std::move(call));
    return TRUE;
}

gboolean ShellView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self)
{
    auto* view = static_cast<ShellView*>(self);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !view->m_options.decide_navigation)
        return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    // Only the top-level document is governed by the rule; sub-frames load as the page wants.
    // FIXME: the engine's API does not say which frame a navigation targets; a named
    // target frame is the only sign that it is not the top-level document.
    if (webkit_navigation_action_get_frame_name(action))
        return FALSE;
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (view->m_options.decide_navigation(uri ? uri : "") == NavigationDecision::Allow)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

} // namespace mirel::shell
