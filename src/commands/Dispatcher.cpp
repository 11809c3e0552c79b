#include "commands/Dispatcher.h"

#include "core/AccessRules.h"

namespace mirel {

Dispatcher& Dispatcher::instance()
{
    static Dispatcher dispatcher;
    return dispatcher;
}

void Dispatcher::add(std::string_view name, SyncCommand command)
{
    if (find_command(name))
        m_commands.insert_or_assign(std::string(name), std::move(command));
}

void Dispatcher::add(std::string_view name, AsyncCommand command)
{
    if (find_command(name))
        m_commands.insert_or_assign(std::string(name), std::move(command));
}

bool Dispatcher::offers(std::string_view name) const
{
    return m_commands.find(name) != m_commands.end();
}

void Dispatcher::dispatch(App& app, shell::BridgeCall&& call)
{
    auto offered = [](std::string_view name) { return Dispatcher::instance().offers(name); };
    if (!is_call_allowed(call.command, call.page_address, call.window_label, call.view_label, offered)) {
        call.reply->reject("Command " + call.command + " not allowed by ACL");
        return;
    }
    const CommandSpec* spec = find_command(call.command);
    auto decoded = decode_args(*spec, call.args);
    if (auto* error = std::get_if<std::string>(&decoded)) {
        call.reply->reject(*error);
        return;
    }
    auto& args = std::get<DecodedArgs>(decoded);
    auto& command = m_commands.find(call.command)->second;
    if (auto* async = std::get_if<AsyncCommand>(&command)) {
        (*async)(app, std::move(args), std::move(call.reply));
        return;
    }
    CommandReply reply = std::get<SyncCommand>(command)(app, args);
    if (auto* error = std::get_if<CommandError>(&reply))
        call.reply->reject(error->message);
    else
        call.reply->resolve(std::get<nlohmann::ordered_json>(reply));
}

} // namespace mirel
