#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirel::shell {

// How long after the user's last click or key press in a page a download counts as started by
// the user, as the web platform's transient activation lasts.
inline constexpr std::int64_t kUserActionWindowUs = 5'000'000;

enum class DownloadVerdict {
    Ask, // open the save chooser
    RefuseNotAllowed, // the view takes no downloads
    RefuseNoUserAction, // nothing the user did in the page started it
    RefuseChooserOpen, // another download is waiting for the user's choice
};

struct DownloadContext {
    bool view_takes_downloads { false };
    // Monotonic microseconds of the user's last click or key press in the view, if any.
    std::optional<std::int64_t> last_user_action_us;
    std::int64_t now_us { 0 };
    bool chooser_open { false };
};

DownloadVerdict download_verdict(const DownloadContext&);

// The file name to propose for a download: the page's suggestion reduced to one plain name
// (no folders, no leading dots or spaces, no control characters), or "download".
std::string proposed_file_name(std::string_view suggested);

} // namespace mirel::shell
