/*
 * Turns a command name from a page into a typed call of its handler. Each table row pairs a name
 * with an instance of one template function, which decodes the JSON arguments into the handler's
 * own struct, calls it and passes its answer to the reply callback. The argument list a row
 * publishes comes from that same struct, so it cannot drift from what is decoded. The table is
 * built on first use and then stays unchanged, so spans and pointers into it remain valid.
 */
#include "commands/CommandTable.h"

#include "commands/Commands.h"

#include <array>

namespace mirel {

namespace {

    // Left undefined on purpose: a handler whose signature fits neither specialisation below fails
    // to compile instead of getting a wrong argument type.
    template <typename Handler> struct HandlerTraits;
    template <typename A> struct HandlerTraits<CommandReply (*)(CommandContext&, const A&)> {
        using Args = A;
    };
    // An asynchronous handler takes its arguments by value, since it may still need them after
    // run() has returned.
    template <typename A> struct HandlerTraits<void (*)(CommandContext&, A, ReplyCallback)> {
        using Args = A;
    };

    // A synchronous handler answers when it returns; an asynchronous one answers through the callback.
    template <auto Handler>
    void run(CommandContext& context, std::string_view name, const nlohmann::json& json, ReplyCallback reply)
    {
        using Args = typename HandlerTraits<decltype(Handler)>::Args;
        // Decoding stops at the first bad argument: api_get with {} is answered "Command api_get:
        // argument path is missing", and the handler is not called.
        auto args = decode_args<Args>(name, json);
        if (args.is_error()) {
            reply(args.release_error());
            return;
        }
        // An asynchronous handler needs a third parameter, so this test is false for it and the
        // other branch is compiled.
        if constexpr (std::is_invocable_r_v<CommandReply, decltype(Handler), CommandContext&, const Args&>)
            reply(Handler(context, args.value()));
        else
            Handler(context, args.release_value(), std::move(reply));
    }

    template <auto Handler> CommandSpec row(std::string_view name, Audience audience)
    {
        // For api_post the specs are path as Text and body as Any.
        return CommandSpec { name, audience, arg_specs<typename HandlerTraits<decltype(Handler)>::Args>(),
            &run<Handler> };
    }

} // namespace

std::span<const CommandSpec> command_table()
{
    using namespace commands;
    // Every command serves the local pages and the service's pages alike: the sign-in page, the
    // lock page and the mail view's title bar share the window and account commands.
    static const std::array table {
        row<&api_post>("api_post", Audience::AllPages),
        row<&api_get>("api_get", Audience::AllPages),
        row<&auth_success>("auth_success", Audience::AllPages),
        row<&sign_out>("sign_out", Audience::AllPages),
        row<&win_minimize>("win_minimize", Audience::AllPages),
        row<&win_toggle_maximize>("win_toggle_maximize", Audience::AllPages),
        row<&win_start_drag>("win_start_drag", Audience::AllPages),
        row<&win_hide>("win_hide", Audience::AllPages),
        row<&get_settings>("get_settings", Audience::AllPages),
        row<&sync_ui_theme>("sync_ui_theme", Audience::AllPages),
        row<&capture_supported>("capture_supported", Audience::AllPages),
        row<&set_capture_block>("set_capture_block", Audience::AllPages),
        row<&set_autostart>("set_autostart", Audience::AllPages),
        row<&set_flag>("set_flag", Audience::AllPages),
        row<&test_notification>("test_notification", Audience::AllPages),
        row<&notify>("notify", Audience::AllPages),
        row<&splash_ready>("splash_ready", Audience::AllPages),
        row<&open_data_folder>("open_data_folder", Audience::AllPages),
        row<&wipe_local_data>("wipe_local_data", Audience::AllPages),
        row<&delete_app>("delete_app", Audience::AllPages),
        row<&quit_app>("quit_app", Audience::AllPages),
        row<&list_accounts>("list_accounts", Audience::AllPages),
        row<&switch_account>("switch_account", Audience::AllPages),
        row<&remove_account>("remove_account", Audience::AllPages),
        row<&add_account>("add_account", Audience::AllPages),
        row<&has_saved_accounts>("has_saved_accounts", Audience::AllPages),
        row<&cancel_add_account>("cancel_add_account", Audience::AllPages),
    };
    return table;
}

std::span<const std::string_view> command_names()
{
    // The views point at the literals in the table's rows, so no text is copied.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> list;
        for (const auto& spec : command_table())
            list.push_back(spec.name);
        return list;
    }();
    return names;
}

// Matches the exact, case-sensitive name and yields nullptr for an unknown one; the audience plays
// no part in the match.
const CommandSpec* find_command(std::string_view name)
{
    for (const auto& spec : command_table()) {
        if (spec.name == name)
            return &spec;
    }
    return nullptr;
}

} // namespace mirel
