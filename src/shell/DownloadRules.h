#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace mirel::shell {

// How long after the user's last click or key press in a page a download counts as started by
// the user, as the web platform's transient activation lasts.
inline constexpr std::int64_t kUserActionWindowUs = 5'000'000;

// How long the keyboard must rest before a save chooser opens. The chooser takes the focus, so
// keys the user meant for the page would otherwise type its file name and press its button.
inline constexpr std::int64_t kKeysQuietUs = 500'000;

// A key taken as held with no key event for this long is taken as released: its release went to
// another window, while a held key that types repeats far sooner.
inline constexpr std::int64_t kHeldKeyLimitUs = 3'000'000;

enum class DownloadVerdict {
    Ask, // open the save chooser
    RefuseNotAllowed, // the view takes no downloads
    RefuseNoUserAction, // nothing the user did in the page started it
    RefuseChooserOpen, // another download is waiting for the user's choice
};

struct DownloadContext {
    bool view_takes_downloads { false };
    // The engine counted the latest navigation to the download's address as the user's gesture.
    // It does so only for a click or key press on the document that navigated (or for what its
    // handlers ran), so a frame's timer has none, however recently the user acted elsewhere in
    // the view.
    bool user_gesture { false };
    // The address is a blob: made by the top-level document's origin, which no other origin's
    // frame can make or name. The engine drops the gesture of a handler that awaited something
    // (a decryption, a fetch) before saving what it made, so the page's own files count without.
    bool own_blob { false };
    // Monotonic microseconds of the user's last click or key press in the view, if any.
    std::optional<std::int64_t> last_user_action_us;
    std::int64_t now_us { 0 };
    bool chooser_open { false };
};

DownloadVerdict download_verdict(const DownloadContext&);

// Whether `address` is a blob: address made by the origin of the http(s) page at `pageAddress`.
bool is_blob_of_page_origin(std::string_view address, std::string_view pageAddress);

// The keys down in a view, from its key events (hardware key codes and the events' times in
// milliseconds of the display server). The engine hands a key event that the page did not take
// back to the toolkit once the page has answered, so an event can come again after later ones:
// a press no later than its key's last release, or a release before its key's last press, is
// such a replay, and no input.
class HeldKeys {
public:
    // False for a replay.
    bool press(unsigned key, std::uint32_t timeMs);
    bool release(unsigned key, std::uint32_t timeMs);
    // The keys' releases will go elsewhere (the focus left).
    void clear() { m_down.clear(); }
    bool any() const { return !m_down.empty(); }

private:
    // Each key's latest press and release.
    std::map<unsigned, std::uint32_t> m_down;
    std::map<unsigned, std::uint32_t> m_lastRelease;
};

struct KeyboardState {
    // A key went down in the view and has not come up yet.
    bool key_held { false };
    // Monotonic microseconds of the last key press or release in the view, if any.
    std::optional<std::int64_t> last_key_event_us;
};

// How long to wait before a save chooser may open: 0 once no key is held (or held past
// kHeldKeyLimitUs without an event) and none went down or up for kKeysQuietUs, else the time to
// look again.
std::int64_t chooser_wait_us(const KeyboardState&, std::int64_t nowUs);

// The file name to propose for a download: the page's suggestion reduced to one plain name
// (no folders, no leading dots or spaces, no control characters), or "download".
std::string proposed_file_name(std::string_view suggested);

} // namespace mirel::shell
