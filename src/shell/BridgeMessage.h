#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace mirel::shell {

// What the shell's own script world posts for one call: the command, its argument object and
// the address of the top frame.
struct BridgeMessage {
    std::string command;
    std::string page_address;
    nlohmann::json args;
};

// Decodes the posted text {"command":..., "args":..., "address":...}: one JSON object with string
// members "command" and "address"; "args" may be any JSON value and an absent one is the empty
// object. Anything else gives std::nullopt.
std::optional<BridgeMessage> decode_bridge_message(std::string_view text);

} // namespace mirel::shell
