/*
 * Steps the zoom along a fixed scale and keeps the level in a small JSON file. Loading accepts any
 * whole number between the ends of the scale, so stepping also has to work from between two steps.
 */
#include "state/ZoomLevel.h"

#include "core/DataFolders.h"
#include "core/DiagLog.h"
#include "core/StrictJson.h"
#include "state/AtomicFile.h"

#include <algorithm>
#include <array>

namespace mirel {

namespace {

    // Must stay ascending: the binary searches rely on it, and the first and last entries are the
    // limits for reading.
    constexpr std::array kSteps { 50, 67, 75, 80, 90, 100, 110, 125, 150, 175, 200, 250, 300 };

} // namespace

std::span<const int> zoom_steps() { return kSteps; }

int zoom_in(int percent)
{
    // The first step strictly above: 100 and 105 both give 110, and 300 stays 300.
    auto above = std::upper_bound(kSteps.begin(), kSteps.end(), percent);
    return above == kSteps.end() ? kSteps.back() : *above;
}

int zoom_out(int percent)
{
    // Finds the first step not below percent; the one before it is strictly smaller, so 100 gives
    // 90 and 105 gives 100.
    auto below = std::lower_bound(kSteps.begin(), kSteps.end(), percent);
    return below == kSteps.begin() ? kSteps.front() : *(below - 1);
}

std::string zoom_to_text(int percent) { return "{\"zoom_percent\":" + std::to_string(percent) + "}"; }

std::optional<int> zoom_from_text(std::string_view text)
{
    auto value = parse_json_strict(text);
    if (!value || !value->is_object() || value->size() != 1)
        return std::nullopt;
    auto it = value->find("zoom_percent");
    if (it == value->end() || !it->is_number_integer())
        return std::nullopt;
    // Checked at full width before narrowing: 4294967396 cut to a 32-bit int would pass as 100.
    const auto percent = it->get<long long>();
    if (percent < kSteps.front() || percent > kSteps.back())
        return std::nullopt;
    return static_cast<int>(percent);
}

int load_zoom_percent()
{
    auto path = data_file(kZoomFile);
    if (!path)
        return kDefaultZoomPercent;
    auto text = read_whole_file(*path);
    if (text.is_error())
        return kDefaultZoomPercent;
    return zoom_from_text(text.value()).value_or(kDefaultZoomPercent);
}

void save_zoom_percent(int percent)
{
    auto path = data_file(kZoomFile);
    if (!path)
        return;
    if (auto written = write_file_atomically(*path, zoom_to_text(percent)); written.is_error())
        diag_log("save_zoom_percent: failed: " + written.error().message);
}

} // namespace mirel
