#pragma once

#include "core/GOwned.h"
#include "shell/PageBridge.h"
#include "shell/UserActionClock.h"

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>

namespace mirel::shell {

class WebEngine;

struct Rect {
    double x { 0 };
    double y { 0 };
    double width { 0 };
    double height { 0 };
};

enum class NavigationDecision { Allow, Deny };

struct ViewOptions {
    std::string label;
    std::string url;
    // Runs in the top frame at the creation of every document, before the page's own scripts.
    std::string initialization_script;
    bool autoplay_without_gesture { false };
    // Painted until the page paints, so a new view never flashes white (CSS colour text).
    std::string background_color;
    // Asked for each navigation of the top-level document before its page loads; empty means
    // every navigation proceeds. Sub-frames load as their page wants, except that a link or
    // form the user follows in one is asked about too.
    std::function<NavigationDecision(const std::string& address)> decide_navigation;
    // Whether a download that the user starts in the page may be saved (the user is asked
    // where); a view without it refuses every download.
    bool takes_downloads { false };
};

// One embedded browser view with the page bridge installed.
class ShellView {
public:
    using CallHandler = std::function<void(BridgeCall&&)>;

    static std::unique_ptr<ShellView> create(WebEngine&, ViewOptions, std::string windowLabel, CallHandler);
    ~ShellView();

    const std::string& label() const { return m_options.label; }
    std::string address() const;
    GtkWidget* widget() const { return GTK_WIDGET(m_webView.get()); }
    WebKitWebView* web_view() const { return m_webView.get(); }

    const Rect& bounds() const { return m_bounds; }
    void set_position(double x, double y);
    void set_size(double width, double height);

    void load();

    bool takes_downloads() const { return m_options.takes_downloads; }
    // When the user last clicked, touched or typed in the view (g_get_monotonic_time).
    std::optional<std::int64_t> last_user_action_us() const;

private:
    ShellView(ViewOptions, std::string windowLabel, CallHandler);
    static gboolean on_script_message(
        WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
    static gboolean on_decide_policy(
        WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer self);
    void queue_layout();

    ViewOptions m_options;
    std::string m_windowLabel;
    CallHandler m_callHandler;
    GRef<WebKitUserContentManager> m_contentManager;
    GRef<WebKitWebView> m_webView;
    std::unique_ptr<UserActionClock> m_userActions;
    gulong m_messageHandlerId { 0 };
    gulong m_policyHandlerId { 0 };
    gulong m_loadFailedHandlerId { 0 };
    Rect m_bounds;
};

} // namespace mirel::shell
