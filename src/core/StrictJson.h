#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace mirel {

// Parses exactly one JSON value followed by nothing but JSON white space. Stricter than the
// library's default: a byte-order mark, invalid UTF-8 anywhere, and a member name that occurs
// twice in one object are all failures.
std::optional<nlohmann::json> parse_json_strict(std::string_view text);

} // namespace mirel
