/*
 * Parses the posted text and checks its shape before a member is read.
 */
#include "shell/BridgeMessage.h"

namespace mirel::shell {

std::optional<BridgeMessage> decode_bridge_message(std::string_view text)
{
    // With exceptions off, a syntax error yields a discarded value, which is not an object and so
    // fails the next check.
    auto message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object())
        return std::nullopt;
    auto command = message.find("command");
    auto address = message.find("address");
    if (command == message.end() || !command->is_string() || address == message.end()
        || !address->is_string())
        return std::nullopt;
    auto args = message.find("args");
    return BridgeMessage { command->get<std::string>(), address->get<std::string>(),
        args != message.end() ? std::move(*args) : nlohmann::json::object() };
}

} // namespace mirel::shell
