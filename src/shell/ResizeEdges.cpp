/*
 * Sorts a point of a window into one of eight resize directions or none, and names the cursor for
 * a direction. Neither function keeps state.
 */
#include "shell/ResizeEdges.h"

namespace mirel::shell {

std::optional<ResizeEdge> resize_edge_at(double x, double y, int width, int height, ResizeBandSize size)
{
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x >= width || y >= height)
        return std::nullopt;
    // The bands are half-open: with band 4 and height 100, top covers y below 4 and bottom starts
    // at 96.
    const bool top = y < size.band;
    const bool bottom = y >= height - size.band;
    const bool left = x < size.band;
    const bool right = x >= width - size.band;
    if (!top && !bottom && !left && !right)
        return std::nullopt;
    // Along an edge, the stretch next to a corner resizes both ways, so a corner is easy to hit
    // although the band is thin.
    const bool nearTop = y < size.corner;
    const bool nearBottom = y >= height - size.corner;
    const bool nearLeft = x < size.corner;
    const bool nearRight = x >= width - size.corner;
    // Corners come before plain edges, since a corner point also sets an edge flag. With the
    // default sizes (10, 2) is top and nearLeft, so NorthWest. In a window too small for separate
    // corners, the earlier test wins.
    if ((top && nearLeft) || (left && nearTop))
        return ResizeEdge::NorthWest;
    if ((top && nearRight) || (right && nearTop))
        return ResizeEdge::NorthEast;
    if ((bottom && nearLeft) || (left && nearBottom))
        return ResizeEdge::SouthWest;
    if ((bottom && nearRight) || (right && nearBottom))
        return ResizeEdge::SouthEast;
    if (top)
        return ResizeEdge::North;
    if (bottom)
        return ResizeEdge::South;
    // One flag is set and it is neither top nor bottom, so not left means right.
    return left ? ResizeEdge::West : ResizeEdge::East;
}

const char* resize_cursor_name(ResizeEdge edge)
{
    switch (edge) {
    case ResizeEdge::North:
        return "n-resize";
    case ResizeEdge::NorthEast:
        return "ne-resize";
    case ResizeEdge::East:
        return "e-resize";
    case ResizeEdge::SouthEast:
        return "se-resize";
    case ResizeEdge::South:
        return "s-resize";
    case ResizeEdge::SouthWest:
        return "sw-resize";
    case ResizeEdge::West:
        return "w-resize";
    case ResizeEdge::NorthWest:
        return "nw-resize";
    }
    return "default";
}

} // namespace mirel::shell
