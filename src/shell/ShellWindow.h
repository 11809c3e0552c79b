#pragma once

#include "core/GOwned.h"
#include "core/Result.h"
#include "shell/ResizeBands.h"
#include "shell/ShellView.h"
#include "shell/WidgetTheme.h"

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace mirel::shell {

class WebEngine;

struct WindowOptions {
    std::string label;
    std::string title;
    int width { 800 };
    int height { 600 };
    int min_width { 0 };
    int min_height { 0 };
    bool decorated { true };
    bool centered { true };
    bool resizable { true };
    bool visible { true };
    // The colours of the window's dialogs and menus, and of every other widget of its screen.
    WidgetScheme widget_scheme { WidgetScheme::Dark };
};

struct WindowState {
    bool visible;
    bool minimized;
    bool maximized;
    bool focused;
    bool decorated;
    // The display server the window is on: "wayland" or "x11". On Wayland the position is always
    // (0, 0): a client cannot learn where the compositor put its window.
    const char* backend;
    int width;
    int height;
    int x;
    int y;
};

enum class CloseDecision { Allow, Refuse };

// A top-level window whose whole inner area is shared by stacked child views; views added
// later are drawn above earlier ones.
class ShellWindow {
public:
    static std::unique_ptr<ShellWindow> create(GtkApplication*, WebEngine&, WindowOptions);
    ~ShellWindow();

    const std::string& label() const { return m_options.label; }
    GtkWindow* gtk() const { return m_window.get(); }
    // After the toolkit destroyed the window only the destructor may be called.
    bool destroyed() const { return m_destroyed; }
    // Asks to close the window as the system's close button would.
    void request_close();
    // The window's icon, from encoded image bytes (PNG): decoded and scaled to the sizes that
    // window lists use on a worker thread, then set on the UI thread. Ignored when they do not
    // decode; a later call supersedes an earlier one still decoding.
    void set_icon(std::string imageBytes);
    // The sizes of the icon set from image bytes, once it is set (for tests).
    std::vector<int> icon_sizes() const;
    // The window's icon by its name in the icon theme.
    void set_icon_name(const std::string& name);

    std::function<CloseDecision()> on_close_request;
    std::function<void()> on_resized;
    std::function<void()> on_destroyed;
    ShellView::CallHandler on_call;

    // Child views.
    ShellView* view(const std::string& label) const;
    // The view whose web view this is, if it is one of this window's.
    ShellView* view_showing(WebKitWebView*) const;
    Result<void> add_view(ViewOptions, const Rect&);
    // Adds a view in place of the shown one of the same label, which is closed once the new one
    // is in the window: no frame shows the window without a view. The shown one stays when the
    // new one cannot be created.
    Result<void> replace_view(ViewOptions, const Rect&);
    void close_view(const std::string& label);
    std::vector<ShellView*> views() const;

    // Geometry in the toolkit's terms: the scale factor and the inner size in physical pixels.
    std::optional<int> scale_factor() const;
    std::optional<std::pair<int, int>> inner_size() const;
    // The whole inner area in logical pixels, where a view that fills the window goes.
    Result<Rect> content_rect() const;

    void show();
    void hide();
    // Raises the window and gives it the keyboard focus. `activationToken` is the token or
    // startup id of the launch that asked for it (empty when there is none): a Wayland compositor
    // that demands one raises the window only with it, an X11 one reads the user's time from it.
    void present(const std::string& activationToken = {});
    // The token the last present() passed on (for tests).
    const std::string& last_activation_token() const { return m_lastActivationToken; }
    void deiconify();
    void minimize();
    void maximize();
    void unmaximize();
    bool is_maximized() const;
    // Starts a move that follows the held primary button; a failure says why it cannot.
    Result<void> start_move_drag();
    WindowState state() const;

    // Repaints the dialogs and menus (those open included) in the scheme.
    void set_widget_scheme(WidgetScheme);
    WidgetScheme widget_scheme() const;

#if defined(MIREL_TEST_HOOKS)
    // The fewest child views the window held since the last reset, counted from its first view
    // on; the tests check that replacing a view never leaves the window empty.
    std::size_t fewest_views() const { return m_fewestViews; }
    void reset_fewest_views() { m_fewestViews = m_views.size(); }
#endif

private:
    ShellWindow(WebEngine&, WindowOptions);
    static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
    static void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self);
    static gboolean on_window_state_event(GtkWidget*, GdkEventWindowState*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_get_child_position(GtkOverlay*, GtkWidget*, GdkRectangle*, gpointer self);
    static void on_icon_decoded(GObject*, GAsyncResult*, gpointer self);
    static void on_press(GtkGestureMultiPress*, int, double, double, gpointer self);

    WebEngine& m_engine;
    WindowOptions m_options;
    GRef<GtkWindow> m_window;
    GtkWidget* m_overlay { nullptr };
    std::unique_ptr<ResizeBands> m_resizeBands;
    std::unique_ptr<WidgetTheme> m_widgetTheme;
    GdkWindowState m_windowState { static_cast<GdkWindowState>(0) };
    std::map<std::string, std::unique_ptr<ShellView>> m_views;
    std::vector<std::string> m_order;
    bool m_destroyed { false };
#if defined(MIREL_TEST_HOOKS)
    void count_views();
    bool m_heldViews { false };
    std::size_t m_fewestViews { 0 };
#endif
    // Cancelled when the window goes or another icon is asked for, so that a late decoding
    // neither touches this object nor overrides the newer icon.
    GRef<GCancellable> m_iconDecoding;
    // Watches every press in the window before the views see it. A move or resize started on a
    // page's request needs the press that is still held: Wayland accepts one only for the serial
    // of that press on its seat, X11 wants its time.
    GRef<GtkGesture> m_pressWatch;
    GUnique<GdkEvent, gdk_event_free> m_lastPress;
    std::string m_lastActivationToken;
    // minimize() was asked for and the window has not had the focus since.
    bool m_minimizeRequested { false };
};

} // namespace mirel::shell
