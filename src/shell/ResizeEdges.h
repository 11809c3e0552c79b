#pragma once

#include <optional>

namespace mirel::shell {

enum class ResizeEdge { North, NorthEast, East, SouthEast, South, SouthWest, West, NorthWest };

struct ResizeBandSize {
    // How far the grab band reaches into the window from each edge.
    int band { 4 };
    // How far along an edge from a corner the corner's diagonal resize applies.
    int corner { 16 };
};

// The edge or corner that a point of the window (window coordinates, logical pixels) resizes
// from; std::nullopt when the point is not on the band, which leaves it to the page.
std::optional<ResizeEdge> resize_edge_at(double x, double y, int width, int height, ResizeBandSize = {});

// The cursor that shows the edge's resize direction (a CSS cursor name).
const char* resize_cursor_name(ResizeEdge);

} // namespace mirel::shell
