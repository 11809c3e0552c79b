/*
 * Pointer positions are turned into the window edge or corner they would resize, and each edge
 * into its cursor name. The tables sit on the limits of the band, where a pixel too many would
 * take clicks from the page.
 */
#include "shell/ResizeEdges.h"

#include <gtest/gtest.h>

#include <string>

namespace mirel::shell {
namespace {

    // The band decides first and the corner stretch second. (10, 10) is within 16 px of two edges
    // but on neither band, so it gives nothing, while (15, 1) is on the top band and near enough
    // to the left to be a corner.
    TEST(ResizeEdges, each_edge_and_corner_of_the_band_and_nothing_inside)
    {
        using E = ResizeEdge;
        struct Case {
            // Positions may be fractional: 3.9 is still on the band and 4 is not.
            double x, y;
            std::optional<ResizeEdge> expected;
            const char* why;
        };
        // A 1000 x 700 window, band 4 px, corners 16 px along each edge.
        const Case cases[] = {
            { 500, 0, E::North, "top edge" },
            { 500, 3.9, E::North, "last pixel of the top band" },
            { 500, 4, std::nullopt, "first pixel below the top band belongs to the page" },
            { 500, 699, E::South, "bottom edge" },
            { 500, 696, E::South, "first pixel of the bottom band" },
            { 500, 695, std::nullopt, "just above the bottom band" },
            { 0, 350, E::West, "left edge" },
            { 999, 350, E::East, "right edge" },
            { 996, 350, E::East, "first pixel of the right band" },
            { 995, 350, std::nullopt, "just inside the right band" },
            { 0, 0, E::NorthWest, "top-left corner" },
            { 15, 1, E::NorthWest, "top band near the left corner" },
            { 16, 1, E::North, "top band past the corner stretch" },
            { 1, 15, E::NorthWest, "left band near the top corner" },
            { 999, 0, E::NorthEast, "top-right corner" },
            { 999, 699, E::SouthEast, "bottom-right corner" },
            { 985, 698, E::SouthEast, "bottom band near the right corner" },
            { 0, 699, E::SouthWest, "bottom-left corner" },
            { 10, 10, std::nullopt, "inside the corner square but off the band" },
            { 500, 350, std::nullopt, "the middle of the page" },
            { -1, 350, std::nullopt, "outside the window" },
            { 1000, 350, std::nullopt, "outside on the right" },
        };
        // The far bands start at the size minus 4, so at y = 696 and x = 996, and the far corner
        // stretch at 1000 - 16 = 984, which makes 985 a corner.
        for (const auto& c : cases)
            EXPECT_EQ(resize_edge_at(c.x, c.y, 1000, 700), c.expected)
                << c.why << " (" << c.x << ", " << c.y << ")";
        // A position must be less than the size to be inside, so with a size of 0 not even (0, 0)
        // is.
        EXPECT_EQ(resize_edge_at(0, 0, 0, 0), std::nullopt) << "an empty window has no band";
    }

    TEST(ResizeEdges, every_edge_has_its_own_resize_cursor)
    {
        using E = ResizeEdge;
        // The names are the CSS cursor keywords. Holding them as std::string makes the comparison
        // go by text and not by pointer.
        const std::pair<E, std::string> cursors[] = {
            { E::North, "n-resize" },
            { E::NorthEast, "ne-resize" },
            { E::East, "e-resize" },
            { E::SouthEast, "se-resize" },
            { E::South, "s-resize" },
            { E::SouthWest, "sw-resize" },
            { E::West, "w-resize" },
            { E::NorthWest, "nw-resize" },
        };
        for (const auto& [edge, name] : cursors)
            EXPECT_EQ(resize_cursor_name(edge), name);
    }

} // namespace
} // namespace mirel::shell
