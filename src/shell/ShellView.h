#pragma once

#include "core/ContextMenuRules.h"
#include "core/GOwned.h"
#include "shell/PageBridge.h"
#include "shell/UserActionClock.h"

#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirel::shell {

class WebEngine;

struct Rect {
    double x { 0 };
    double y { 0 };
    double width { 0 };
    double height { 0 };
};

enum class NavigationDecision { Allow, Deny };

// When the engine asks about a navigation. It does not say which frame a navigation is for
// until its response, so every navigation is asked about twice: before it starts, in whichever
// frame it is, and once its document is known to be the top level's or a frame's.
enum class NavigationStage {
    // A link or form the user or a script follows, before any request leaves.
    FollowedLink,
    // Any other navigation before it starts: a frame's own load, a script's, a reload, a dropped
    // link or file.
    Started,
    // The top-level document's, at its response or, when none comes, at its failure.
    TopLevel,
    // A sub-frame's document, at its response.
    SubFrame,
};

struct NavigationRequest {
    std::string address;
    NavigationStage stage { NavigationStage::Started };
    // The engine counts the navigation as the user's doing (a click, a key press), not a
    // script's on its own.
    bool user_gesture { false };
    // The address of the page that asked for it as the request's referrer names it; empty when
    // the request names none (a policy of no referrer, or the program's own load).
    std::string requester;
};

// What a zoom key or Ctrl with the wheel asks of a view.
enum class ZoomChange { In, Out, Reset };

struct ViewOptions {
    std::string label;
    std::string url;
    // Runs in the top frame at the creation of every document, before the page's own scripts.
    std::string initialization_script;
    bool autoplay_without_gesture { false };
    // Painted until the page paints, so a new view never flashes white (CSS colour text).
    std::string background_color;
    // Asked at every stage of every navigation (see NavigationStage); empty means every
    // navigation proceeds.
    std::function<NavigationDecision(const NavigationRequest&)> decide_navigation;
    // Whether a download that the user starts in the page may be saved (the user is asked
    // where); a view without it refuses every download.
    bool takes_downloads { false };
    // A file input of the page opens the file chooser as a dialog of the view's window; a view
    // without it hands no file to its page.
    bool takes_uploads { false };
    // The page's zoom in percent when the view starts.
    int zoom_percent { 100 };
    // The level a zoom key (Ctrl with +, =, -, 0 on either keyboard) or Ctrl with the wheel
    // leads to from the current one, both in percent. Without it the view keeps its level and
    // the keys reach the page.
    std::function<int(ZoomChange, int currentPercent)> zoom;
    // Ctrl+P and the page's own window.print() open the print dialog for the page; without it
    // neither prints.
    bool prints { false };
    // The page's fields are checked for spelling as the user types, in the user's languages and
    // the page's own (its lang attribute, followed as it changes). The checker is the engine's,
    // shared by every view: a page shown without it marks its root spellcheck="false".
    bool spell_checking { false };
    // What the page's context menus offer (kept_menu_entries()); a menu left empty does not open.
    MenuPage context_menu { MenuPage::Local };
};

#if defined(MIREL_TEST_HOOKS)
// A context menu as the view let the engine show it, or would have had nothing to show.
struct ShownMenu {
    struct Entry {
        // The engine's name of the entry's action ("spelling-guess", "copy"), or the program's
        // own action's name ("mirel.open-link").
        std::string action;
        std::string label;
    };
    std::vector<Entry> entries;
    // Counts every menu the engine asked for, shown or not.
    int serial { 0 };
};
#endif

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

    int zoom_percent() const;
    // Opens the print dialog for the page as a dialog of the view's window.
    void print();

#if defined(MIREL_TEST_HOOKS)
    // The addresses of the latest navigations refused here, oldest first, so that a test can
    // wait until a navigation has been decided.
    const std::deque<std::string>& refused_navigations() const { return m_refused; }

    // With a path, every view prints to that PDF file without a dialog (the tests cannot
    // answer the desktop's print dialog); an empty path brings the dialog back.
    static void print_to_file(std::filesystem::path);
    struct PrintCounts {
        // Prints to the file.
        int started { 0 };
        int finished { 0 };
        int failed { 0 };
        // Print dialogs, and those the user cancelled.
        int dialogs { 0 };
        int cancelled { 0 };
    };
    static PrintCounts print_counts();
    const ShownMenu& last_menu() const { return m_lastMenu; }
#endif

private:
    ShellView(ViewOptions, WebEngine&, std::string windowLabel, CallHandler);
    bool decide(const NavigationRequest&);
    static gboolean on_script_message(
        WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
    static gboolean on_decide_policy(
        WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer self);
    static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData*,
        guint info, guint time, gpointer self);
    static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
    // Whether what was dropped at (x, y) is files, which are then the page's.
    bool hand_dropped_files_to_page(gint x, gint y);
    static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer self);
    static gboolean on_scroll(GtkWidget*, GdkEventScroll*, gpointer self);
    static gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer self);
    static gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest*, gpointer self);
    void run_print(WebKitPrintOperation*);
    void change_zoom(ZoomChange);
    static void on_page_language(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
    static void on_page_editing(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
    static gboolean on_context_menu(
        WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer self);
    static void on_open_link(GSimpleAction*, GVariant* address, gpointer self);
    static void on_save_image(GSimpleAction*, GVariant* address, gpointer self);
    WebKitContextMenuItem* own_item(WebKitContextMenuItem* engineItem, GSimpleAction*, const char* address);
    // The user chose the addresses, in the view's own menu or by dropping them on the view: the
    // navigation that follows at once to one of them counts as the user's, though the engine
    // starts it as its own.
    void chosen_by_user(std::vector<std::string> addresses);
    bool was_just_chosen(const std::string& address);
    void remember_navigation(NavigationRequest);
    void queue_layout();
    // What the latest navigation action for `uri` said of itself.
    NavigationRequest recent_navigation(const char* uri, NavigationStage) const;

    ViewOptions m_options;
    WebEngine& m_engine;
    std::string m_windowLabel;
    CallHandler m_callHandler;
    GRef<WebKitUserContentManager> m_contentManager;
    GRef<WebKitWebView> m_webView;
    std::unique_ptr<UserActionClock> m_userActions;
    gulong m_messageHandlerId { 0 };
    gulong m_policyHandlerId { 0 };
    gulong m_loadFailedHandlerId { 0 };
    gulong m_dragDataHandlerId { 0 };
    gulong m_dropHandlerId { 0 };
    gulong m_keyHandlerId { 0 };
    gulong m_scrollHandlerId { 0 };
    gulong m_printHandlerId { 0 };
    gulong m_fileChooserHandlerId { 0 };
    // The wheel's smooth deltas with Ctrl held, until they add up to one step.
    double m_zoomScroll { 0 };
    gulong m_languageHandlerId { 0 };
    gulong m_editingHandlerId { 0 };
    gulong m_menuHandlerId { 0 };
    // The program's own menu entries that replace the engine's "Open Link" and "Save Image As".
    GRef<GSimpleAction> m_openLink;
    GRef<GSimpleAction> m_saveImage;
    std::vector<std::string> m_chosen;
    std::int64_t m_chosenAtUs { 0 };
    // What the user last dragged over the view (addresses or text).
    std::vector<std::string> m_dragged;
    // The drag that brought them; compared only, never used.
    const void* m_draggedBy { nullptr };
    Rect m_bounds;
    // The latest navigations the engine asked about, newest last, with their user-gesture flag
    // and requester: a response or a failure carries neither of its own.
    std::deque<NavigationRequest> m_recentNavigations;
#if defined(MIREL_TEST_HOOKS)
    std::deque<std::string> m_refused;
    ShownMenu m_lastMenu;
#endif
};

} // namespace mirel::shell
