#pragma once

// The arguments of each command, decoded once from the page's argument object into a struct of
// its own. Each struct lists its members with their JSON names in fields(); a handler reads the
// members, so a misspelt member is a compile error, and the table test compares the JSON names
// with the documented ones.

#include "core/Result.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace mirel {

// Text is a JSON string, Flag a JSON boolean, Any any JSON value (null included).
enum class ArgType { Text, Flag, Any };

struct ArgSpec {
    std::string_view name;
    ArgType type;

    bool operator==(const ArgSpec&) const = default;
};

template <typename Args, typename Member> struct ArgField {
    std::string_view name;
    Member Args::*member;
};
// Spelled out for compilers without deduction from aggregate initialisation (clang before 17).
template <typename Args, typename Member>
ArgField(std::string_view, Member Args::*) -> ArgField<Args, Member>;

template <typename Member> constexpr ArgType arg_type_of()
{
    if constexpr (std::is_same_v<Member, std::string>)
        return ArgType::Text;
    else if constexpr (std::is_same_v<Member, bool>)
        return ArgType::Flag;
    else {
        static_assert(
            std::is_same_v<Member, nlohmann::json>, "an argument is a string, a bool or any JSON value");
        return ArgType::Any;
    }
}

struct NoArgs {
    static constexpr auto fields() { return std::tuple {}; }
};
struct ApiPostArgs {
    std::string path;
    nlohmann::json body;
    static constexpr auto fields()
    {
        return std::tuple { ArgField { "path", &ApiPostArgs::path },
            ArgField { "body", &ApiPostArgs::body } };
    }
};
struct ApiGetArgs {
    std::string path;
    static constexpr auto fields() { return std::tuple { ArgField { "path", &ApiGetArgs::path } }; }
};
struct AuthSuccessArgs {
    std::string user;
    std::string privKey;
    std::string publicKey;
    std::string encryptedPriv;
    static constexpr auto fields()
    {
        return std::tuple { ArgField { "user", &AuthSuccessArgs::user },
            ArgField { "privKey", &AuthSuccessArgs::privKey },
            ArgField { "publicKey", &AuthSuccessArgs::publicKey },
            ArgField { "encryptedPriv", &AuthSuccessArgs::encryptedPriv } };
    }
};
struct ThemeArgs {
    std::string theme;
    static constexpr auto fields() { return std::tuple { ArgField { "theme", &ThemeArgs::theme } }; }
};
struct EnabledArgs {
    bool enabled { false };
    static constexpr auto fields() { return std::tuple { ArgField { "enabled", &EnabledArgs::enabled } }; }
};
struct SetFlagArgs {
    std::string key;
    bool value { false };
    static constexpr auto fields()
    {
        return std::tuple { ArgField { "key", &SetFlagArgs::key },
            ArgField { "value", &SetFlagArgs::value } };
    }
};
struct NotifyArgs {
    std::string title;
    std::string body;
    static constexpr auto fields()
    {
        return std::tuple { ArgField { "title", &NotifyArgs::title },
            ArgField { "body", &NotifyArgs::body } };
    }
};
struct UsernameArgs {
    std::string username;
    static constexpr auto fields() { return std::tuple { ArgField { "username", &UsernameArgs::username } }; }
};

// The argument names and types of Args, in their order.
template <typename Args> std::vector<ArgSpec> arg_specs()
{
    return std::apply(
        [](const auto&... field) {
            return std::vector<ArgSpec> { ArgSpec {
                field.name, arg_type_of<std::remove_cvref_t<decltype(Args {}.*(field.member))>>() }... };
        },
        Args::fields());
}

// Decodes a page's argument object in the order of Args's fields. Members that Args does not
// name are ignored; a missing member or one of the wrong JSON type is an error that names the
// command and the argument.
template <typename Args> Result<Args> decode_args(std::string_view command, const nlohmann::json& json)
{
    Args args {};
    std::optional<Error> failure;
    auto decode = [&](const auto& field) {
        using Member = std::remove_cvref_t<decltype(args.*(field.member))>;
        const std::string name(field.name);
        const std::string prefix = "Command " + std::string(command) + ": argument " + name;
        if (!json.is_object() || !json.contains(name)) {
            failure = Error::from(prefix + " is missing");
            return false;
        }
        const auto& value = json.at(name);
        if constexpr (arg_type_of<Member>() == ArgType::Text) {
            if (!value.is_string()) {
                failure = Error::from(prefix + " must be a string");
                return false;
            }
            args.*(field.member) = value.template get<std::string>();
        } else if constexpr (arg_type_of<Member>() == ArgType::Flag) {
            if (!value.is_boolean()) {
                failure = Error::from(prefix + " must be a boolean");
                return false;
            }
            args.*(field.member) = value.template get<bool>();
        } else {
            args.*(field.member) = value;
        }
        return true;
    };
    std::apply([&](const auto&... field) { (void)(decode(field) && ...); }, Args::fields());
    if (failure)
        return *failure;
    return args;
}

} // namespace mirel
