/*
 * Checks the command table against a second, hand-written list, then the lookup by name and the
 * decoding of JSON arguments into typed structs. The list is compared row by row, so a command
 * that is added, renamed, moved or given other arguments fails here until kDocumented changes with
 * it. The decoding test calls decode_args directly and runs no command.
 */
#include "commands/CommandTable.h"

#include <gtest/gtest.h>

#include <set>

using namespace mirel;

namespace {

using enum ArgType;

struct Documented {
    std::string_view name;
    std::vector<ArgSpec> args;
};

// The command table as the pages know it: names in matching order, argument names and types.
const Documented kDocumented[] = {
    { "api_post", { { "path", Text }, { "body", Any } } },
    { "api_get", { { "path", Text } } },
    { "auth_success",
        { { "user", Text }, { "privKey", Text }, { "publicKey", Text }, { "encryptedPriv", Text } } },
    { "sign_out", {} },
    { "win_minimize", {} },
    { "win_toggle_maximize", {} },
    { "win_start_drag", {} },
    { "win_hide", {} },
    { "get_settings", {} },
    { "sync_ui_theme", { { "theme", Text } } },
    { "capture_supported", {} },
    { "set_capture_block", { { "enabled", Flag } } },
    { "set_autostart", { { "enabled", Flag } } },
    { "set_flag", { { "key", Text }, { "value", Flag } } },
    { "test_notification", {} },
    { "notify", { { "title", Text }, { "body", Text } } },
    { "splash_ready", {} },
    { "open_data_folder", {} },
    { "wipe_local_data", {} },
    { "delete_app", {} },
    { "quit_app", {} },
    { "list_accounts", {} },
    { "switch_account", { { "username", Text } } },
    { "remove_account", { { "username", Text } } },
    { "add_account", {} },
    { "has_saved_accounts", {} },
    { "cancel_add_account", {} },
};

} // namespace

TEST(CommandTable, rows_and_handlers_agree_with_the_documented_commands)
{
    auto table = command_table();
    // The loop uses the table's row numbers to index kDocumented, so a difference in length has to
    // stop the test first; a longer table would be read past the end of the list.
    ASSERT_EQ(table.size(), std::size(kDocumented));
    std::set<CommandSpec::Runner> handlers;
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].name, kDocumented[i].name) << "row " << i;
        EXPECT_EQ(table[i].args, kDocumented[i].args) << table[i].name;
        // The sign-in page, the lock page and the mail view share the window and account commands.
        EXPECT_EQ(table[i].audience, Audience::AllPages) << table[i].name;
        EXPECT_NE(table[i].run, nullptr) << table[i].name << " has no handler";
        // Handlers are compared as function pointers. insert() reports false for one that is
        // already in the set, which catches a row copied without changing its handler.
        EXPECT_TRUE(handlers.insert(table[i].run).second)
            << table[i].name << " shares its handler with another row";
        EXPECT_EQ(command_names()[i], table[i].name);
    }
}

TEST(CommandTable, lookup_is_exact)
{
    // The assertion ends the test on a null result, before the next line dereferences it.
    ASSERT_TRUE(find_command("set_flag"));
    EXPECT_EQ(find_command("set_flag")->name, "set_flag");
    for (const char* other : { "Set_flag", "set_flag ", "set-flag", "", "setflag" })
        EXPECT_EQ(find_command(other), nullptr) << '"' << other << '"';
}

TEST(CommandArgs, decodes_by_name_and_type_and_names_the_fault)
{
    // The key "ignored" is no argument of this command, and its presence must not make the call
    // fail.
    auto ok = decode_args<SetFlagArgs>(
        "set_flag", { { "key", "notifications" }, { "value", false }, { "ignored", 1 } });
    ASSERT_FALSE(ok.is_error());
    EXPECT_EQ(ok.value().key, "notifications");
    EXPECT_FALSE(ok.value().value);

    struct Case {
        nlohmann::json args;
        const char* error;
    };
    // The text "true" is not converted to a boolean. An array has no named members, so both
    // arguments are missing from it and the message names the first, key.
    const Case cases[] = {
        { { { "key", "notifications" } }, "Command set_flag: argument value is missing" },
        { { { "key", "notifications" }, { "value", "true" } },
            "Command set_flag: argument value must be a boolean" },
        { { { "key", 1 }, { "value", true } }, "Command set_flag: argument key must be a string" },
        { nlohmann::json::array(), "Command set_flag: argument key is missing" },
    };
    for (const auto& c : cases) {
        auto result = decode_args<SetFlagArgs>("set_flag", c.args);
        ASSERT_TRUE(result.is_error()) << c.args;
        EXPECT_EQ(result.error().message, c.error);
    }

    // The type of body is Any, so a null that is present counts as a value and not as a missing
    // argument.
    auto nullBody = decode_args<ApiPostArgs>("api_post", { { "path", "/api/x" }, { "body", nullptr } });
    ASSERT_FALSE(nullBody.is_error());
    EXPECT_TRUE(nullBody.value().body.is_null());
    EXPECT_FALSE(decode_args<NoArgs>("sign_out", nlohmann::json::array()).is_error()) << "nothing to decode";
}
