#pragma once

#include <string_view>

namespace mirel {

// The security boundary between the pages and the shell: whether a page at `pageAddress`,
// shown in the view `viewLabel` of the window `windowLabel`, may call `command`. Only the
// local pages and the service's own https pages (its host or the "www." form, any path) in
// the main window are admitted; commands the program does not offer are refused alike.
bool is_call_allowed(std::string_view command, std::string_view pageAddress, std::string_view windowLabel,
    std::string_view viewLabel, bool (*isOfferedCommand)(std::string_view));

// Whether an address belongs to the local pages (mirel://app/...).
bool is_local_page_address(std::string_view address);

} // namespace mirel
