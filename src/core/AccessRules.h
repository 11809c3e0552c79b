#pragma once

#include <span>
#include <string_view>

namespace mirel {

// Where a call through the page bridge comes from.
struct CallOrigin {
    // The address of the calling document, as its own top frame reports it.
    std::string_view page_address;
    std::string_view window_label;
    std::string_view view_label;
};

// The security boundary between the pages and the shell: whether a page may call `command`.
// The command must be one of `listedCommands` (the program's command table), and the caller
// must be a local page or one of the service's own https pages (its host or the "www." form, on
// the service's port, any path) shown in the main window or in one of the program's views.
bool is_call_allowed(
    std::string_view command, std::span<const std::string_view> listedCommands, const CallOrigin&);

// Whether an address belongs to the local pages (mirel://app/...).
bool is_local_page_address(std::string_view address);

} // namespace mirel
