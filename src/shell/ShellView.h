#pragma once

#include "core/GOwned.h"
#include "shell/PageBridge.h"
#include "shell/UserActionClock.h"

#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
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

struct NavigationRequest {
    std::string address;
    // Known to be the top-level document's navigation: decided at its response, or at its
    // failure when no response comes. False for a followed link or form, which is decided
    // before it starts, in whichever frame it is (the engine does not say).
    bool top_level { false };
    // The engine counts the navigation as the user's doing (a click, a key press), not a
    // script's on its own.
    bool user_gesture { false };
};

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
    std::function<NavigationDecision(const NavigationRequest&)> decide_navigation;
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
    // Which keys are down in the view, and when one last went down or up.
    KeyboardState keyboard() const;
    // Whether the engine counted the latest navigation to `uri` (in any frame, redirects
    // included) as the user's gesture.
    bool started_by_user(const char* uri) const;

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
    // The latest navigations the engine asked about, newest last, with their user-gesture flag:
    // a response or a failure carries no flag of its own.
    std::deque<std::pair<std::string, bool>> m_recentNavigations;
};

} // namespace mirel::shell
