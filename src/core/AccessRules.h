#pragma once

#include <string_view>

namespace mirel {

// Where a call through the page bridge comes from.
struct CallOrigin {
    // The address of the calling document, as its own top frame reports it.
    std::string_view page_address;
    std::string_view window_label;
    std::string_view view_label;
};

// The pages a command serves; each row of the command table names its own.
enum class Audience : unsigned {
    // The program's own pages (mirel://app/...).
    LocalPages = 1U << 0,
    // The service's https pages: its host or the "www." form, on the service's port, any path.
    ServicePages = 1U << 1,
    AllPages = LocalPages | ServicePages,
};

// The security boundary between the pages and the shell: whether this caller may call a command
// that serves `audience`. The caller must be shown in the main window or in one of the program's
// views, and its page must be one of the audience's pages.
bool is_caller_allowed(Audience audience, const CallOrigin&);

// Whether an address belongs to the local pages (mirel://app/...).
bool is_local_page_address(std::string_view address);

} // namespace mirel
