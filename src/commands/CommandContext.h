#pragma once

#include "core/Result.h"

#include <nlohmann/json.hpp>

#include <functional>

namespace mirel {

class ApiRelay;
class AppState;
class Autostart;
class Notifier;
class Opener;
class Views;
namespace commands {
    class SessionFlow;
}

// A command's answer: one JSON value, whose object members keep their written order, or the
// error text the page's promise is rejected with.
using CommandReply = Result<nlohmann::ordered_json>;
// Delivers a command's answer to the calling page; called once.
using ReplyCallback = std::function<void(CommandReply)>;

// The ways out of the program, which the application provides.
class Lifecycle {
public:
    virtual ~Lifecycle() = default;
    // Ends the event loop with status 0 after the exit handler has run.
    virtual void request_exit() = 0;
    // Ends this process and starts the program again (applying the flags then written).
    virtual void request_restart() = 0;
};

// Everything a command may touch, handed to each handler. The application owns all of it and
// outlives every call.
struct CommandContext {
    // The settings record and the adding-account flag.
    AppState& state;
    // The saved accounts, the locked state and the views they show.
    commands::SessionFlow& session;
    // The main window and its views.
    Views& views;
    Opener& opener;
    ApiRelay& relay;
    Notifier& notifier;
    Autostart& autostart;
    Lifecycle& lifecycle;
};

} // namespace mirel
