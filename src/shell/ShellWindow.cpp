#include "shell/ShellWindow.h"

#include "shell/WebEngine.h"

#include <algorithm>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace mirel::shell {

ShellWindow::ShellWindow(WebEngine& engine, WindowOptions options)
    : m_engine(engine)
    , m_options(std::move(options))
{
}

std::unique_ptr<ShellWindow> ShellWindow::create(
    GtkApplication* application, WebEngine& engine, WindowOptions options)
{
    std::unique_ptr<ShellWindow> window(new ShellWindow(engine, std::move(options)));
    const WindowOptions& o = window->m_options;
    // Keep our own reference: the window must stay valid until this object is gone, whatever
    // the toolkit does with its toplevel list.
    window->m_window = sink_gref(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    GtkWindow* gtkWindow = window->m_window.get();
    if (application)
        gtk_application_add_window(application, gtkWindow);
    gtk_window_set_title(gtkWindow, o.title.c_str());
    gtk_window_set_default_size(gtkWindow, o.width, o.height);
    if (o.min_width > 0 || o.min_height > 0) {
        GdkGeometry hints {};
        hints.min_width = o.min_width;
        hints.min_height = o.min_height;
        gtk_window_set_geometry_hints(gtkWindow, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(gtkWindow, o.decorated);
    gtk_window_set_resizable(gtkWindow, o.resizable);
    if (o.centered)
        gtk_window_set_position(gtkWindow, GTK_WIN_POS_CENTER);
    window->m_widgetTheme = WidgetTheme::create(gtk_window_get_screen(gtkWindow), o.widget_scheme);

    window->m_overlay = gtk_overlay_new();
    GtkWidget* base = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window->m_overlay), base);
    // A frameless window gets its edges from us: thin bands over the views' edges.
    GtkWidget* content = window->m_overlay;
    if (!o.decorated && o.resizable) {
        window->m_resizeBands = ResizeBands::create(gtkWindow, window->m_overlay);
        content = window->m_resizeBands->widget();
    }
    gtk_container_add(GTK_CONTAINER(gtkWindow), content);
    g_signal_connect(window->m_overlay, "get-child-position", G_CALLBACK(&ShellWindow::on_get_child_position),
        window.get());
    gtk_widget_show_all(window->m_overlay);

    g_signal_connect(gtkWindow, "delete-event", G_CALLBACK(&ShellWindow::on_delete_event), window.get());
    // After the toolkit's own handler, so the window's size is already the new one.
    g_signal_connect_after(
        gtkWindow, "size-allocate", G_CALLBACK(&ShellWindow::on_size_allocate), window.get());
    g_signal_connect(
        gtkWindow, "window-state-event", G_CALLBACK(&ShellWindow::on_window_state_event), window.get());
    g_signal_connect(gtkWindow, "destroy", G_CALLBACK(&ShellWindow::on_destroy), window.get());
    // In the capture phase the window sees a press before the view under the pointer does; the
    // gesture never claims it, so the view still gets it.
    window->m_pressWatch = adopt_gref(gtk_gesture_multi_press_new(GTK_WIDGET(gtkWindow)));
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(window->m_pressWatch.get()), 0);
    gtk_event_controller_set_propagation_phase(
        GTK_EVENT_CONTROLLER(window->m_pressWatch.get()), GTK_PHASE_CAPTURE);
    g_signal_connect(window->m_pressWatch.get(), "pressed", G_CALLBACK(&ShellWindow::on_press), window.get());

    if (o.visible)
        gtk_widget_show(GTK_WIDGET(gtkWindow));
    else
        gtk_widget_realize(GTK_WIDGET(gtkWindow));
    return window;
}

ShellWindow::~ShellWindow()
{
    if (m_iconDecoding)
        g_cancellable_cancel(m_iconDecoding.get());
    m_views.clear();
    if (m_pressWatch)
        g_signal_handlers_disconnect_by_data(m_pressWatch.get(), this);
    if (m_window.get()) {
        g_signal_handlers_disconnect_by_data(m_window.get(), this);
        if (m_overlay)
            g_signal_handlers_disconnect_by_data(m_overlay, this);
        if (!m_destroyed)
            gtk_widget_destroy(GTK_WIDGET(m_window.get()));
    }
}

ShellView* ShellWindow::view(const std::string& label) const
{
    auto it = m_views.find(label);
    return it == m_views.end() ? nullptr : it->second.get();
}

ShellView* ShellWindow::view_showing(WebKitWebView* webView) const
{
    for (const auto& [label, view] : m_views) {
        if (view->web_view() == webView)
            return view.get();
    }
    return nullptr;
}

std::vector<ShellView*> ShellWindow::views() const
{
    std::vector<ShellView*> result;
    for (const auto& label : m_order) {
        if (auto* v = view(label))
            result.push_back(v);
    }
    return result;
}

void ShellWindow::set_widget_scheme(WidgetScheme scheme) { m_widgetTheme->set_scheme(scheme); }

WidgetScheme ShellWindow::widget_scheme() const { return m_widgetTheme->scheme(); }

Result<void> ShellWindow::add_view(ViewOptions options, const Rect& rect)
{
    if (m_destroyed)
        return Error::from("the window is gone");
    std::string label = options.label;
    if (m_views.contains(label))
        return Error::from("a view labelled " + label + " already exists");
    auto created
        = ShellView::create(m_engine, std::move(options), m_options.label, [this](BridgeCall&& call) {
              if (on_call)
                  on_call(std::move(call));
          });
    created->set_position(rect.x, rect.y);
    created->set_size(rect.width, rect.height);
    gtk_overlay_add_overlay(GTK_OVERLAY(m_overlay), created->widget());
    created->load();
    m_order.push_back(label);
    m_views.emplace(label, std::move(created));
#if defined(MIREL_TEST_HOOKS)
    count_views();
#endif
    return {};
}

Result<void> ShellWindow::replace_view(ViewOptions options, const Rect& rect)
{
    auto shown = m_views.find(options.label);
    if (shown == m_views.end())
        return add_view(std::move(options), rect);
    const std::string label = options.label;
    std::unique_ptr<ShellView> previous = std::move(shown->second);
    m_views.erase(shown);
    std::erase(m_order, label);
    if (auto added = add_view(std::move(options), rect); added.is_error()) {
        m_order.push_back(label);
        m_views.emplace(label, std::move(previous));
        return added;
    }
    // `previous` is destroyed here, after the new view is in the window.
    return {};
}

void ShellWindow::close_view(const std::string& label)
{
    m_views.erase(label);
    std::erase(m_order, label);
#if defined(MIREL_TEST_HOOKS)
    count_views();
#endif
}

#if defined(MIREL_TEST_HOOKS)
void ShellWindow::count_views()
{
    if (!m_heldViews) {
        m_heldViews = !m_views.empty();
        m_fewestViews = m_views.size();
        return;
    }
    m_fewestViews = std::min(m_fewestViews, m_views.size());
}
#endif

std::optional<int> ShellWindow::scale_factor() const
{
    if (m_destroyed)
        return std::nullopt;
    return gtk_widget_get_scale_factor(GTK_WIDGET(m_window.get()));
}

std::optional<std::pair<int, int>> ShellWindow::inner_size() const
{
    auto scale = scale_factor();
    if (!scale)
        return std::nullopt;
    int width = 0;
    int height = 0;
    gtk_window_get_size(m_window.get(), &width, &height);
    return std::pair { width * *scale, height * *scale };
}

Result<Rect> ShellWindow::content_rect() const
{
    auto scale = scale_factor();
    if (!scale || *scale <= 0)
        return Error::from("the window's scale factor cannot be read");
    auto size = inner_size();
    if (!size)
        return Error::from("the window's inner size cannot be read");
    return Rect { 0, 0, size->first / static_cast<double>(*scale),
        size->second / static_cast<double>(*scale) };
}

void ShellWindow::request_close() { gtk_window_close(m_window.get()); }

namespace {

    // The sizes that task bars, window lists and window switchers ask for. The window manager
    // gets all of them at once, so a larger picture would only cost the X server and every
    // client that reads the property.
    constexpr int kIconSizes[] = { 16, 24, 32, 48, 64, 128 };

    void decode_icon(GTask* task, gpointer, gpointer taskData, GCancellable*)
    {
        const auto* bytes = static_cast<const std::string*>(taskData);
        auto loader = adopt_gref(gdk_pixbuf_loader_new());
        GError* error = nullptr;
        bool ok = gdk_pixbuf_loader_write(
            loader.get(), reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), &error);
        // Closed in any case: a loader left open complains when it is finalised.
        ok = gdk_pixbuf_loader_close(loader.get(), ok ? &error : nullptr) && ok;
        GdkPixbuf* source = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
        if (!source) {
            g_task_return_error(
                task, error ? error : g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "no image"));
            return;
        }
        const int width = gdk_pixbuf_get_width(source);
        const int height = gdk_pixbuf_get_height(source);
        const int longest = std::max(width, height);
        GList* icons = nullptr;
        for (int size : kIconSizes) {
            if (size > longest)
                break;
            const int w = std::max(1, width * size / longest);
            const int h = std::max(1, height * size / longest);
            if (GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, w, h, GDK_INTERP_BILINEAR))
                icons = g_list_append(icons, scaled);
        }
        // A picture smaller than the smallest size is used as it is.
        if (!icons)
            icons = g_list_append(icons, retain_gref(source).leak());
        g_task_return_pointer(
            task, icons, [](gpointer list) { release_object_list(static_cast<GList*>(list)); });
    }

} // namespace

void ShellWindow::set_icon(std::string imageBytes)
{
    if (m_iconDecoding)
        g_cancellable_cancel(m_iconDecoding.get());
    m_iconDecoding = adopt_gref(g_cancellable_new());
    auto task = adopt_gref(g_task_new(nullptr, m_iconDecoding.get(), &ShellWindow::on_icon_decoded, this));
    g_task_set_task_data(task.get(), new std::string(std::move(imageBytes)),
        [](gpointer bytes) { delete static_cast<std::string*>(bytes); });
    g_task_run_in_thread(task.get(), decode_icon);
}

void ShellWindow::on_icon_decoded(GObject*, GAsyncResult* result, gpointer self)
{
    // A cancelled task reports the cancellation here, before `self` is looked at: the window may
    // be gone.
    GErrorPtr error;
    GObjectListPtr icons(static_cast<GList*>(g_task_propagate_pointer(G_TASK(result), GErrorOut(error))));
    if (!icons)
        return;
    auto* window = static_cast<ShellWindow*>(self);
    if (!window->m_destroyed)
        gtk_window_set_icon_list(window->m_window.get(), icons.get());
}

std::vector<int> ShellWindow::icon_sizes() const
{
    std::vector<int> sizes;
    // The list is the caller's, its pictures the window's.
    GList* icons = gtk_window_get_icon_list(m_window.get());
    for (GList* icon = icons; icon; icon = icon->next)
        sizes.push_back(gdk_pixbuf_get_width(GDK_PIXBUF(icon->data)));
    g_list_free(icons);
    return sizes;
}

void ShellWindow::set_icon_name(const std::string& name)
{
    gtk_window_set_icon_name(m_window.get(), name.c_str());
}

void ShellWindow::show() { gtk_widget_show(GTK_WIDGET(m_window.get())); }

void ShellWindow::hide()
{
    // The next map is a new one, which the compositor shows whatever came before.
    m_minimizeRequested = false;
    gtk_widget_hide(GTK_WIDGET(m_window.get()));
}

void ShellWindow::present(const std::string& activationToken)
{
    m_lastActivationToken = activationToken;
    GtkWindow* window = m_window.get();
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
#ifdef GDK_WINDOWING_WAYLAND
    // The toolkit hands the display's startup id to the compositor's activation protocol with
    // the next focus request, and asks for a token of its own when there is none, which a
    // compositor refuses to a program in the background.
    if (GDK_IS_WAYLAND_DISPLAY(display) && !activationToken.empty())
        gdk_wayland_display_set_startup_notification_id(display, activationToken.c_str());
#endif
#ifdef GDK_WINDOWING_X11
    // A startup id carries the time of the user's action that launched the program; focus
    // stealing prevention compares it with the time of the user's last action in other windows.
    if (GDK_IS_X11_DISPLAY(display) && !activationToken.empty()
        && gtk_widget_get_realized(GTK_WIDGET(window)))
        gtk_window_set_startup_id(window, activationToken.c_str());
#endif
#ifdef GDK_WINDOWING_WAYLAND
    // Wayland tells a client neither that its window is minimised nor lets it undo that; only a
    // compositor with the activation protocol brings such a window back when it is presented.
    // A new map is what every compositor shows and focuses, so a window minimised here that has
    // not had the focus since is mapped again.
    if (GDK_IS_WAYLAND_DISPLAY(display) && m_minimizeRequested && gtk_widget_get_visible(GTK_WIDGET(window))
        && !(m_windowState & GDK_WINDOW_STATE_FOCUSED)) {
        // Without this the toolkit would minimise the new map again.
        gtk_window_deiconify(window);
        gtk_widget_hide(GTK_WIDGET(window));
        gtk_widget_show(GTK_WIDGET(window));
    }
#endif
    (void)display;
    m_minimizeRequested = false;
    gtk_window_present(window);
}

void ShellWindow::deiconify() { gtk_window_deiconify(m_window.get()); }

void ShellWindow::minimize()
{
    m_minimizeRequested = true;
    gtk_window_iconify(m_window.get());
}

void ShellWindow::maximize() { gtk_window_maximize(m_window.get()); }

void ShellWindow::unmaximize() { gtk_window_unmaximize(m_window.get()); }

bool ShellWindow::is_maximized() const { return gtk_window_is_maximized(m_window.get()); }

Result<void> ShellWindow::start_move_drag()
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window.get()));
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer)
        return Error::from("no pointer device");
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(m_window.get()));
    if (!gdkWindow || !gtk_widget_get_visible(GTK_WIDGET(m_window.get())))
        return Error::from("the window is not shown");
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) {
        GdkScreen* screen = gdk_display_get_default_screen(display);
        if (!gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_MOVERESIZE")))
            return Error::from("no window manager is running that can move the window");
    }
#endif
    // The press that is held: the last one the window saw, when it was the primary button's on
    // this seat's pointer.
    const GdkEventButton* press = m_lastPress ? &m_lastPress->button : nullptr;
    if (press && (press->button != GDK_BUTTON_PRIMARY || gdk_device_get_seat(press->device) != seat))
        press = nullptr;
    GdkDevice* device = press ? press->device : pointer;
    GdkModifierType mask {};
    gdk_window_get_device_position(gdkWindow, device, nullptr, nullptr, &mask);
    if (!(mask & GDK_BUTTON1_MASK))
        return Error::from("the primary mouse button is not held");
    int rootX = 0;
    int rootY = 0;
    guint32 time = GDK_CURRENT_TIME;
    if (press) {
        rootX = static_cast<int>(press->x_root);
        rootY = static_cast<int>(press->y_root);
        time = press->time;
    } else
        gdk_device_get_position(device, nullptr, &rootX, &rootY);
    gdk_window_begin_move_drag_for_device(gdkWindow, device, GDK_BUTTON_PRIMARY, rootX, rootY, time);
    return {};
}

WindowState ShellWindow::state() const
{
    WindowState state {};
    state.visible = gtk_widget_get_visible(GTK_WIDGET(m_window.get()));
    state.minimized = m_windowState & GDK_WINDOW_STATE_ICONIFIED;
    state.maximized = gtk_window_is_maximized(m_window.get());
    state.focused = gtk_window_is_active(m_window.get()) || gtk_window_has_toplevel_focus(m_window.get());
    state.decorated = gtk_window_get_decorated(m_window.get());
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window.get()));
    state.backend = "x11";
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display))
        state.backend = "wayland";
#endif
    gtk_window_get_size(m_window.get(), &state.width, &state.height);
    gtk_window_get_position(m_window.get(), &state.x, &state.y);
    return state;
}

void ShellWindow::on_press(GtkGestureMultiPress* gesture, int, double, double, gpointer self)
{
    auto* window = static_cast<ShellWindow*>(self);
    GtkGesture* watch = GTK_GESTURE(gesture);
    const GdkEvent* event = gtk_gesture_get_last_event(
        watch, gtk_gesture_single_get_current_sequence(GTK_GESTURE_SINGLE(watch)));
    if (event && gdk_event_get_event_type(event) == GDK_BUTTON_PRESS)
        window->m_lastPress.reset(gdk_event_copy(event));
}

gboolean ShellWindow::on_delete_event(GtkWidget*, GdkEvent*, gpointer self)
{
    auto* window = static_cast<ShellWindow*>(self);
    if (window->on_close_request && window->on_close_request() == CloseDecision::Refuse)
        return TRUE;
    return FALSE;
}

void ShellWindow::on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self)
{
    auto* window = static_cast<ShellWindow*>(self);
    if (window->on_resized)
        window->on_resized();
}

gboolean ShellWindow::on_window_state_event(GtkWidget*, GdkEventWindowState* event, gpointer self)
{
    auto* window = static_cast<ShellWindow*>(self);
    window->m_windowState = event->new_window_state;
    // The user brought the window back in the compositor's own way.
    if (event->new_window_state & GDK_WINDOW_STATE_FOCUSED)
        window->m_minimizeRequested = false;
    return FALSE;
}

void ShellWindow::on_destroy(GtkWidget*, gpointer self)
{
    auto* window = static_cast<ShellWindow*>(self);
    window->m_destroyed = true;
    window->m_views.clear();
    window->m_order.clear();
    if (window->on_destroyed)
        window->on_destroyed();
}

gboolean ShellWindow::on_get_child_position(
    GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer self)
{
    auto* window = static_cast<ShellWindow*>(self);
    for (const auto& [label, view] : window->m_views) {
        if (view->widget() != widget)
            continue;
        const Rect& bounds = view->bounds();
        allocation->x = static_cast<int>(bounds.x);
        allocation->y = static_cast<int>(bounds.y);
        allocation->width = std::max(1, static_cast<int>(bounds.width));
        allocation->height = std::max(1, static_cast<int>(bounds.height));
        return TRUE;
    }
    return FALSE;
}

} // namespace mirel::shell
