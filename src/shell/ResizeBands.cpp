/*
 * Lays four invisible strips over the edges of a window's content, so that dragging one resizes
 * the window. create() puts the content in an overlay and the strips above it;
 * on_get_child_position() places them, on_motion() shows the cursor for the edge under the pointer
 * and on_press() hands the drag to the window manager. The index in m_bands fixes the side
 * throughout: 0 top, 1 right, 2 bottom, 3 left. Window state changes hide or show the strips.
 */
#include "shell/ResizeBands.h"

#include "core/GOwned.h"

#include <algorithm>

namespace mirel::shell {

static GdkWindowEdge gdk_edge(ResizeEdge edge)
{
    switch (edge) {
    case ResizeEdge::North:
        return GDK_WINDOW_EDGE_NORTH;
    case ResizeEdge::NorthEast:
        return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeEdge::East:
        return GDK_WINDOW_EDGE_EAST;
    case ResizeEdge::SouthEast:
        return GDK_WINDOW_EDGE_SOUTH_EAST;
    case ResizeEdge::South:
        return GDK_WINDOW_EDGE_SOUTH;
    case ResizeEdge::SouthWest:
        return GDK_WINDOW_EDGE_SOUTH_WEST;
    case ResizeEdge::West:
        return GDK_WINDOW_EDGE_WEST;
    case ResizeEdge::NorthWest:
        return GDK_WINDOW_EDGE_NORTH_WEST;
    }
    return GDK_WINDOW_EDGE_SOUTH_EAST;
}

ResizeBands::ResizeBands(GtkWindow* window, ResizeBandSize size)
    : m_window(retain_gref(window))
    , m_size(size)
{
}

std::unique_ptr<ResizeBands> ResizeBands::create(GtkWindow* window, GtkWidget* content, ResizeBandSize size)
{
    std::unique_ptr<ResizeBands> bands(new ResizeBands(window, size));
    // Owned here until the window takes it, and kept alive for the handlers below.
    bands->m_overlay = sink_gref(gtk_overlay_new());
    GtkWidget* overlay = bands->m_overlay.get();
    // The content becomes the overlay's main child, so it must have no parent yet. The bands float
    // above it and take no room from it.
    gtk_container_add(GTK_CONTAINER(overlay), content);
    g_signal_connect(
        overlay, "get-child-position", G_CALLBACK(&ResizeBands::on_get_child_position), bands.get());
    for (auto& owned : bands->m_bands) {
        // Kept alive here too, so the destructor can always let go of its handlers.
        owned = sink_gref(gtk_event_box_new());
        GtkWidget* band = owned.get();
        // An input-only window: the band catches the pointer but paints nothing over the page.
        gtk_event_box_set_visible_window(GTK_EVENT_BOX(band), FALSE);
        gtk_widget_add_events(band, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_ENTER_NOTIFY_MASK);
        g_signal_connect(band, "motion-notify-event", G_CALLBACK(&ResizeBands::on_motion), bands.get());
        g_signal_connect(band, "enter-notify-event", G_CALLBACK(&ResizeBands::on_motion), bands.get());
        g_signal_connect(band, "button-press-event", G_CALLBACK(&ResizeBands::on_press), bands.get());
        // A cursor is set on a GdkWindow, which exists once the default realize handler has run;
        // hence the connection after it.
        g_signal_connect_after(band, "realize", G_CALLBACK(&ResizeBands::on_realize), bands.get());
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), band);
    }
    bands->m_stateHandler = g_signal_connect(
        window, "window-state-event", G_CALLBACK(&ResizeBands::on_window_state), bands.get());
    // Shows the overlay alone; the bands follow from update_visibility() and the content keeps its
    // own visibility.
    gtk_widget_show(overlay);
    bands->update_visibility();
    return bands;
}

ResizeBands::~ResizeBands()
{
    // The handlers hold a raw pointer to this object, and the window and widgets may outlive it.
    disconnect_handler(m_window.get(), m_stateHandler);
    for (auto& band : m_bands)
        g_signal_handlers_disconnect_by_data(band.get(), this);
    g_signal_handlers_disconnect_by_data(m_overlay.get(), this);
}

void ResizeBands::update_visibility()
{
    const bool full = m_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);
    // Resizability is read on each call and not watched, so after a change of it this must run
    // again.
    const bool wanted = !full && gtk_window_get_resizable(m_window.get());
    for (const auto& band : m_bands)
        gtk_widget_set_visible(band.get(), wanted);
}

gboolean ResizeBands::on_get_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* rect, gpointer self)
{
    auto* bands = static_cast<ResizeBands*>(self);
    const int width = gtk_widget_get_allocated_width(bands->m_overlay.get());
    const int height = gtk_widget_get_allocated_height(bands->m_overlay.get());
    const int band = bands->m_size.band;
    // In an 800 by 600 overlay with a band of 6, the right strip is { 794, 0, 6, 600 }. The strips
    // overlap in the corners, which does not matter, as edge_for() goes by the pointer's position
    // and not by which strip caught it.
    const GdkRectangle places[4] = {
        { 0, 0, width, band },
        { width - band, 0, band, height },
        { 0, height - band, width, band },
        { 0, 0, band, height },
    };
    for (int i = 0; i < 4; ++i) {
        if (bands->m_bands[i].get() == widget) {
            *rect = places[i];
            // Keeps the strip at least one pixel in size, even while the overlay has no size yet.
            rect->width = std::max(1, rect->width);
            rect->height = std::max(1, rect->height);
            return TRUE;
        }
    }
    return FALSE;
}

std::optional<ResizeEdge> ResizeBands::edge_for(GtkWidget* band, double x, double y) const
{
    int windowX = 0;
    int windowY = 0;
    // Events carry coordinates relative to the band, while resize_edge_at() judges a point within
    // the whole overlay.
    if (!gtk_widget_translate_coordinates(
            band, m_overlay.get(), static_cast<int>(x), static_cast<int>(y), &windowX, &windowY))
        return std::nullopt;
    return resize_edge_at(windowX, windowY, gtk_widget_get_allocated_width(m_overlay.get()),
        gtk_widget_get_allocated_height(m_overlay.get()), m_size);
}

static void set_cursor(GtkWidget* band, const char* name)
{
    GdkWindow* window = gtk_widget_get_window(band);
    if (!window)
        return;
    // A null cursor makes the band show its parent window's one.
    GRef<GdkCursor> cursor = name ? adopt_gref(gdk_cursor_new_from_name(gdk_window_get_display(window), name))
                                  : GRef<GdkCursor>();
    gdk_window_set_cursor(window, cursor.get());
}

gboolean ResizeBands::on_motion(GtkWidget* band, GdkEventMotion* event, gpointer self)
{
    // Enter and motion events share the coordinate fields' layout.
    auto edge = static_cast<ResizeBands*>(self)->edge_for(band, event->x, event->y);
    // Set again on each motion, since the edge can change from a side to a corner within one
    // strip.
    set_cursor(band, edge ? resize_cursor_name(*edge) : nullptr);
    return FALSE;
}

gboolean ResizeBands::on_press(GtkWidget* band, GdkEventButton* event, gpointer self)
{
    auto* bands = static_cast<ResizeBands*>(self);
    // A double click also sends GDK_2BUTTON_PRESS, which must not begin a second drag; it and the
    // other buttons stop here.
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY)
        return TRUE;
    auto edge = bands->edge_for(band, event->x, event->y);
    if (!edge)
        return FALSE;
    // The window manager takes over from here, so the position is given in root coordinates.
    gtk_window_begin_resize_drag(bands->m_window.get(), gdk_edge(*edge), static_cast<int>(event->button),
        static_cast<int>(event->x_root), static_cast<int>(event->y_root), event->time);
    return TRUE;
}

gboolean ResizeBands::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self)
{
    auto* bands = static_cast<ResizeBands*>(self);
    bands->m_state = event->new_window_state;
    bands->update_visibility();
    return FALSE;
}

void ResizeBands::on_realize(GtkWidget* band, gpointer self)
{
    auto* bands = static_cast<ResizeBands*>(self);
    for (int i = 0; i < 4; ++i) {
        if (bands->m_bands[i].get() != band)
            continue;
        // The order matches the places in on_get_child_position(). Each strip starts with the
        // cursor of its middle, until the first pointer event sets the one for the exact spot.
        static constexpr ResizeEdge kMiddle[4]
            = { ResizeEdge::North, ResizeEdge::East, ResizeEdge::South, ResizeEdge::West };
        set_cursor(band, resize_cursor_name(kMiddle[i]));
    }
}

} // namespace mirel::shell
