#pragma once

#include "commands/CommandTable.h"
#include "shell/PageBridge.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace mirel {

class App;

struct CommandError {
    std::string message;
};
// Replies keep the order of object members as written.
using CommandReply = std::variant<nlohmann::ordered_json, CommandError>;

using SyncCommand = std::function<CommandReply(App&, const DecodedArgs&)>;
// Answers through the reply when its work ends; never blocks the UI thread.
using AsyncCommand = std::function<void(App&, DecodedArgs, std::shared_ptr<shell::BridgeReply>)>;

// Receives every call from the pages: checks it against the access rules, decodes its
// arguments and runs the command. Only commands that have an implementation are offered.
class Dispatcher {
public:
    static Dispatcher& instance();

    void add(std::string_view name, SyncCommand);
    void add(std::string_view name, AsyncCommand);
    bool offers(std::string_view name) const;

    void dispatch(App&, shell::BridgeCall&&);

private:
    std::map<std::string, std::variant<SyncCommand, AsyncCommand>, std::less<>> m_commands;
};

void register_settings_commands(Dispatcher&);
void register_session_commands(Dispatcher&);
void register_lifecycle_commands(Dispatcher&);
void register_window_commands(Dispatcher&);
void register_relay_commands(Dispatcher&);

} // namespace mirel
