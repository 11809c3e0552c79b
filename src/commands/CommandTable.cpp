#include "commands/CommandTable.h"

#include <vector>

namespace mirel {

std::span<const CommandSpec> command_table()
{
    using enum ArgType;
    using enum CommandKind;
    static const std::vector<CommandSpec> table {
        { "api_post", { { "path", Text }, { "body", Any } }, Async },
        { "api_get", { { "path", Text } }, Async },
        { "auth_success", { { "user", Text }, { "privKey", Text }, { "publicKey", Text }, { "encryptedPriv", Text } }, Sync },
        { "sign_out", {}, Sync },
        { "win_minimize", {}, Sync },
        { "win_toggle_maximize", {}, Sync },
        { "win_start_drag", {}, Sync },
        { "win_hide", {}, Sync },
        { "get_settings", {}, Sync },
        { "sync_ui_theme", { { "theme", Text } }, Sync },
        { "capture_supported", {}, Sync },
        { "set_capture_block", { { "enabled", Flag } }, Sync },
        { "set_autostart", { { "enabled", Flag } }, Sync },
        { "set_flag", { { "key", Text }, { "value", Flag } }, Sync },
        { "test_notification", {}, Sync },
        { "notify", { { "title", Text }, { "body", Text } }, Sync },
        { "splash_ready", {}, Sync },
        { "open_data_folder", {}, Sync },
        { "wipe_local_data", {}, Sync },
        { "delete_app", {}, Sync },
        { "quit_app", {}, Sync },
        { "list_accounts", {}, Sync },
        { "switch_account", { { "username", Text } }, Sync },
        { "remove_account", { { "username", Text } }, Sync },
        { "add_account", {}, Sync },
        { "has_saved_accounts", {}, Sync },
        { "cancel_add_account", {}, Sync },
    };
    return table;
}

const CommandSpec* find_command(std::string_view name)
{
    for (const auto& spec : command_table()) {
        if (spec.name == name)
            return &spec;
    }
    return nullptr;
}

static const char* type_name(ArgType type)
{
    switch (type) {
    case ArgType::Text:
        return "a string";
    case ArgType::Flag:
        return "a boolean";
    case ArgType::Any:
        return "a JSON value";
    }
    return "";
}

std::variant<DecodedArgs, std::string> decode_args(const CommandSpec& spec, const nlohmann::json& args)
{
    DecodedArgs decoded;
    for (const auto& arg : spec.args) {
        std::string name(arg.name);
        auto prefix = "Command " + std::string(spec.name) + ": argument " + name;
        if (!args.is_object() || !args.contains(name))
            return prefix + " is missing";
        const auto& value = args.at(name);
        bool ok = arg.type == ArgType::Any || (arg.type == ArgType::Text && value.is_string())
            || (arg.type == ArgType::Flag && value.is_boolean());
        if (!ok)
            return prefix + " must be " + type_name(arg.type);
        decoded.values[name] = value;
    }
    return decoded;
}

} // namespace mirel
