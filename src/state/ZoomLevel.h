#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mirel {

// The zoom of the mail view in percent. It is kept in zoom.json of the data folder, apart from
// settings.json, which older builds read strictly and would reject with a member they do not know.
inline constexpr int kDefaultZoomPercent = 100;

// The levels that zooming in and out steps through, smallest first.
std::span<const int> zoom_steps();
// The next step above (zoom_in) or below (zoom_out) `percent`; a level between two steps goes to
// the nearer one in that direction, and the ends of the scale stay where they are.
int zoom_in(int percent);
int zoom_out(int percent);

// The file's exact text: {"zoom_percent":125}
std::string zoom_to_text(int percent);
// Strict reading: an object with the single member zoom_percent, an integer within the scale;
// anything else gives std::nullopt.
std::optional<int> zoom_from_text(std::string_view);

// Never fails: a missing, unreadable or faulty file gives kDefaultZoomPercent.
int load_zoom_percent();
// Replaces zoom.json atomically; a failure is logged and leaves the level to this run.
void save_zoom_percent(int percent);

} // namespace mirel
