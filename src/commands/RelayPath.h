#pragma once

#include <string_view>

namespace mirel {

// The relay reaches the service's API and nothing else: the whole path text, query included,
// must start with "/api/" and contain neither ".." nor "//", and its path part no percent-encoded
// dot ("%2e" or "%2E"), which the HTTP library would decode into a dot segment.
bool is_relay_path_allowed(std::string_view path);

} // namespace mirel
