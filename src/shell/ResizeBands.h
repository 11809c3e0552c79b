#pragma once

#include "core/GOwned.h"
#include "shell/ResizeEdges.h"

#include <gtk/gtk.h>

#include <array>
#include <memory>

namespace mirel::shell {

// Thin grab bands along the four edges of a frameless window, laid over its content. A press on
// a band starts the window manager's own resize from that edge or corner; elsewhere the content
// gets every event. A maximised or full-screen window has no bands.
class ResizeBands {
public:
    // Wraps `content` (which the bands then cover) in the widget to put into `window`.
    static std::unique_ptr<ResizeBands> create(GtkWindow* window, GtkWidget* content, ResizeBandSize = {});
    ~ResizeBands();

    ResizeBands(const ResizeBands&) = delete;
    ResizeBands& operator=(const ResizeBands&) = delete;

    GtkWidget* widget() const { return m_overlay.get(); }

private:
    ResizeBands(GtkWindow*, ResizeBandSize);
    void update_visibility();
    std::optional<ResizeEdge> edge_for(GtkWidget* band, double x, double y) const;

    static gboolean on_get_child_position(GtkOverlay*, GtkWidget*, GdkRectangle*, gpointer self);
    static gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer self);
    static gboolean on_press(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static void on_realize(GtkWidget*, gpointer self);

    GRef<GtkWindow> m_window;
    ResizeBandSize m_size;
    GRef<GtkWidget> m_overlay;
    // Top, right, bottom, left.
    std::array<GRef<GtkWidget>, 4> m_bands {};
    GdkWindowState m_state { static_cast<GdkWindowState>(0) };
    gulong m_stateHandler { 0 };
};

} // namespace mirel::shell
