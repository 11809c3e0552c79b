// One call from a page as the shell receives it: the text its script world posts, the access
// rules' verdict on the calling address, and the decoding of the argument object into every
// command's argument struct. The commands themselves need the program and are not run.

#include "FuzzCheck.h"

#include "commands/CommandArgs.h"
#include "core/AccessRules.h"
#include "core/BuildConfig.h"
#include "core/Url.h"
#include "shell/BridgeMessage.h"

#include <array>

using namespace mirel;

namespace {

template <typename Args> void decode_as(const std::string& command, const nlohmann::json& json)
{
    auto args = decode_args<Args>(command, json);
    if (args.is_error()) {
        FUZZ_CHECK(args.error().message.starts_with("Command " + command + ": argument "));
        return;
    }
    FUZZ_CHECK(std::tuple_size_v<decltype(Args::fields())> == 0 || json.is_object());
}

struct Origin {
    std::string_view window;
    std::string_view view;
    bool audience;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto message = shell::decode_bridge_message(fuzz::as_text(data, size));
    if (!message)
        return 0;

    constexpr std::array<Origin, 4> kOrigins { {
        { "main", "main", true },
        { "accounts", "auth", true },
        { "accounts", "settings", false },
        { "", "", false },
    } };
    for (const auto& origin : kOrigins) {
        const CallOrigin caller { message->page_address, origin.window, origin.view };
        const bool allowed = is_caller_allowed(Audience::AllPages, caller);
        // A narrower audience never admits a caller that the wider one refuses.
        FUZZ_CHECK(allowed || !is_caller_allowed(Audience::LocalPages, caller));
        FUZZ_CHECK(allowed || !is_caller_allowed(Audience::ServicePages, caller));
        if (!allowed)
            continue;
        FUZZ_CHECK(origin.audience);
        auto parts = parse_url(message->page_address);
        FUZZ_CHECK(parts);
        const std::string serviceHost = config::kServiceHost;
        FUZZ_CHECK(is_local_page_address(message->page_address)
            || (parts->scheme == "https"
                && (parts->host == serviceHost || parts->host == "www." + serviceHost)));
    }

    const auto& json = message->args;
    decode_as<NoArgs>(message->command, json);
    decode_as<ApiPostArgs>(message->command, json);
    decode_as<ApiGetArgs>(message->command, json);
    decode_as<AuthSuccessArgs>(message->command, json);
    decode_as<ThemeArgs>(message->command, json);
    decode_as<EnabledArgs>(message->command, json);
    decode_as<SetFlagArgs>(message->command, json);
    decode_as<NotifyArgs>(message->command, json);
    decode_as<UsernameArgs>(message->command, json);
    return 0;
}
