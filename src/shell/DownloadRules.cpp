/*
 * Decides whether a download may ask, how long the chooser must wait and which file name it
 * proposes. Times come in as arguments, so the functions give the same result for the same input;
 * HeldKeys alone keeps state from one call to the next.
 */
#include "shell/DownloadRules.h"

#include <glib.h>

namespace mirel::shell {

DownloadVerdict download_verdict(const DownloadContext& context)
{
    // The first test that fails names the reason, so an open chooser is reported only for a
    // download that passed the tests before it.
    if (!context.view_takes_downloads)
        return DownloadVerdict::RefuseNotAllowed;
    if (!context.last_user_action_us || context.now_us < *context.last_user_action_us
        || context.now_us - *context.last_user_action_us > kUserActionWindowUs)
        return DownloadVerdict::RefuseNoUserAction;
    if (!context.user_gesture && !context.own_blob)
        return DownloadVerdict::RefuseNoUserAction;
    if (context.chooser_open)
        return DownloadVerdict::RefuseChooserOpen;
    return DownloadVerdict::Ask;
}

bool is_blob_of_page_origin(std::string_view address, std::string_view pageAddress)
{
    std::string_view scheme;
    if (pageAddress.starts_with("https://"))
        scheme = "https://";
    else if (pageAddress.starts_with("http://"))
        scheme = "http://";
    else
        return false;
    // The origin is the scheme and the authority, up to the path, query or fragment. An
    // authority with user information is no origin a blob: address would carry.
    const auto end = pageAddress.find_first_of("/?#", scheme.size());
    const std::string_view origin = pageAddress.substr(0, end);
    if (origin.size() == scheme.size() || origin.find('@') != std::string_view::npos)
        return false;
    // The slash must follow the origin, or a page on host a.example would also match a blob: of
    // a.example2. The tests before it prove the length, so the last substr() cannot throw.
    return address.starts_with("blob:") && address.substr(5).starts_with(origin)
        && address.substr(5 + origin.size()).starts_with("/");
}

// The server's times wrap around after 49 days: the signed difference orders them.
static bool before(std::uint32_t earlierMs, std::uint32_t laterMs)
{
    // From 4294967290 to 10 the unsigned difference wraps to 16, so 10 is the later one. Equal
    // times give false.
    return static_cast<std::int32_t>(laterMs - earlierMs) > 0;
}

bool HeldKeys::press(unsigned key, std::uint32_t timeMs)
{
    if (auto released = m_lastRelease.find(key);
        released != m_lastRelease.end() && !before(released->second, timeMs))
        return false;
    m_down[key] = timeMs;
    return true;
}

bool HeldKeys::release(unsigned key, std::uint32_t timeMs)
{
    // A release at the press's own time is accepted. A key that is not down, as after clear(),
    // still has its release recorded, so a later replay of its press is recognised.
    if (auto pressed = m_down.find(key); pressed != m_down.end()) {
        if (before(timeMs, pressed->second))
            return false;
        m_down.erase(pressed);
    }
    if (auto released = m_lastRelease.find(key);
        released != m_lastRelease.end() && !before(released->second, timeMs))
        return false;
    m_lastRelease[key] = timeMs;
    return true;
}

std::int64_t chooser_wait_us(const KeyboardState& keyboard, std::int64_t nowUs)
{
    if (!keyboard.last_key_event_us)
        return 0;
    // A time after now is no rest: the whole quiet time is waited.
    const std::int64_t since = nowUs - *keyboard.last_key_event_us;
    // A held key whose last event is 1 s old still waits the full 500'000; from 3 s on it counts
    // as released and the wait is 0.
    if (since < 0 || (keyboard.key_held && since < kHeldKeyLimitUs))
        return kKeysQuietUs;
    return since >= kKeysQuietUs ? 0 : kKeysQuietUs - since;
}

std::string proposed_file_name(std::string_view suggested)
{
    std::string name(suggested);
    if (auto slash = name.find_last_of("/\\"); slash != std::string::npos)
        name.erase(0, slash + 1);
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
        char* valid = g_utf8_make_valid(name.data(), static_cast<gssize>(name.size()));
        name = valid;
        g_free(valid);
    }
    std::string clean;
    // Bytes of multi-byte UTF-8 characters are 0x80 or above, so filtering byte by byte keeps them
    // whole; the cast matters where char is signed.
    for (char c : name) {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            clean += c;
    }
    // "..report.pdf" becomes "report.pdf", and a name of dots alone ends as "download".
    const auto start = clean.find_first_not_of(". ");
    clean = start == std::string::npos ? std::string() : clean.substr(start);
    while (!clean.empty() && clean.back() == ' ')
        clean.pop_back();
    return clean.empty() ? "download" : clean;
}

} // namespace mirel::shell
