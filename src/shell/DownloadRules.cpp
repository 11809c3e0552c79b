#include "shell/DownloadRules.h"

#include <glib.h>

namespace mirel::shell {

DownloadVerdict download_verdict(const DownloadContext& context)
{
    if (!context.view_takes_downloads)
        return DownloadVerdict::RefuseNotAllowed;
    if (!context.last_user_action_us || context.now_us < *context.last_user_action_us
        || context.now_us - *context.last_user_action_us > kUserActionWindowUs)
        return DownloadVerdict::RefuseNoUserAction;
    if (context.chooser_open)
        return DownloadVerdict::RefuseChooserOpen;
    return DownloadVerdict::Ask;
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
    for (char c : name) {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            clean += c;
    }
    const auto start = clean.find_first_not_of(". ");
    clean = start == std::string::npos ? std::string() : clean.substr(start);
    while (!clean.empty() && clean.back() == ' ')
        clean.pop_back();
    return clean.empty() ? "download" : clean;
}

} // namespace mirel::shell
