#include "commands/CommandTable.h"
#include "commands/RelayPath.h"
#include "core/AccessRules.h"
#include "core/BuildConfig.h"
#include "views/NavigationPolicy.h"
#include "views/ThemeScript.h"

#include <gtest/gtest.h>

using namespace mirel;

namespace {

const std::string kService = config::kServiceOrigin;
const std::string kHost = config::kServiceHost;

bool offered(std::string_view name) { return find_command(name) != nullptr; }

} // namespace

TEST(AccessRules, admits_local_pages_and_the_service_host_only)
{
    struct Case {
        std::string address;
        std::string view;
        bool allowed;
    };
    const Case cases[] = {
        { "mirel://app/splash.html", "splash", true },
        { "mirel://app/index.html", "auth", true },
        { kService + "/inbox.html", "mail", true },
        { "https://www." + kHost + "/inbox.html", "mail", true },
        { "https://" + kHost + "/any/path?x=1", "mail", true },
        { "https://mail." + kHost + "/inbox.html", "mail", false },
        { "https://" + kHost + ".evil.example/inbox.html", "mail", false },
        { "https://" + kHost + "@evil.example/inbox.html", "mail", false },
        { "http://" + kHost + "/inbox.html", "mail", false },
        { "mirel://other/index.html", "auth", false },
        { "data:text/html,hi", "mail", false },
        { "about:blank", "mail", false },
        { "", "mail", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_call_allowed("get_settings", c.address, "main", c.view, offered), c.allowed) << c.address;
}

TEST(AccessRules, refuses_unknown_commands_and_other_windows)
{
    EXPECT_FALSE(is_call_allowed("no_such_command", "mirel://app/index.html", "main", "auth", offered));
    EXPECT_FALSE(is_call_allowed("Get_Settings", "mirel://app/index.html", "main", "auth", offered));
    EXPECT_FALSE(is_call_allowed("get_settings", "mirel://app/index.html", "other", "popup", offered));
    EXPECT_TRUE(is_call_allowed("get_settings", "mirel://app/index.html", "other", "auth", offered));
    EXPECT_FALSE(is_call_allowed("get_settings", "mirel://app/index.html", "main", "auth",
        [](std::string_view) { return false; }));
}

TEST(NavigationPolicy, decides_in_order)
{
    using enum NavigationVerdict;
    struct Case {
        std::string address;
        NavigationVerdict verdict;
    };
    const Case cases[] = {
        { "mirel://app/index.html", Allow },
        { "about:blank", Allow },
        { "data:text/html,x", Allow },
        { "blob:https://" + kHost + "/1234", Allow },
        { "http://localhost:9999/x", Allow },
        { kService + "/inbox.html", Allow },
        { kService + "/settings", Allow },
        { kService + "/api/login", Allow },
        { kService + "/login", Allow },
        { kService + "/login.html/", Allow },
        { kService + "/", DenyAndShowSignIn },
        { kService, DenyAndShowSignIn },
        { kService + "/index.html?x=1#y", DenyAndShowSignIn },
        { kService + "/login.html", DenyAndShowSignIn },
        { "https://www." + kHost + "/register.html", DenyAndShowSignIn },
        { "http://" + kHost + ":1234/login.html", DenyAndShowSignIn },
        { "http://" + kHost + ":1234/inbox.html", Allow },
        { "https://example.org/page", DenyAndOpenExternally },
        { "http://example.org/", DenyAndOpenExternally },
        { "mailto:someone@example.org", DenyAndOpenExternally },
        { "https://mail." + kHost + "/inbox.html", DenyAndOpenExternally },
        { "file:///etc/passwd", Deny },
        { "ftp://example.org/file", Deny },
        { "javascript:alert(1)", Deny },
        { "not a url", Deny },
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide_mail_navigation(c.address), c.verdict) << c.address;
}

TEST(RelayPath, admits_api_paths_only)
{
    struct Case {
        const char* path;
        bool allowed;
    };
    const Case cases[] = {
        { "/api/login", true },
        { "/api/get-public-key?user=alice", true },
        { "/api", false },
        { "/API/login", false },
        { "api/login", false },
        { "https://example.org/api/login", false },
        { "/api/../admin", false },
        { "/api//login", false },
        { "/api/get-public-key?user=a..b", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_relay_path_allowed(c.path), c.allowed) << c.path;
}

TEST(CommandTable, decodes_arguments_by_name_and_type)
{
    const CommandSpec* spec = find_command("set_flag");
    ASSERT_TRUE(spec);
    EXPECT_EQ(find_command("Set_flag"), nullptr);
    EXPECT_EQ(command_table().size(), 27u);

    auto ok = decode_args(*spec, { { "key", "notifications" }, { "value", false }, { "ignored", 1 } });
    ASSERT_TRUE(std::holds_alternative<DecodedArgs>(ok));
    EXPECT_EQ(std::get<DecodedArgs>(ok).text("key"), "notifications");

    struct Case {
        nlohmann::json args;
        const char* error;
    };
    const Case cases[] = {
        { { { "key", "notifications" } }, "Command set_flag: argument value is missing" },
        { { { "key", "notifications" }, { "value", "true" } }, "Command set_flag: argument value must be a boolean" },
        { { { "key", 1 }, { "value", true } }, "Command set_flag: argument key must be a string" },
        { nlohmann::json::array(), "Command set_flag: argument key is missing" },
    };
    for (const auto& c : cases) {
        auto result = decode_args(*spec, c.args);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.args;
        EXPECT_EQ(std::get<std::string>(result), c.error);
    }
    auto anyBody = decode_args(*find_command("api_post"), { { "path", "/api/x" }, { "body", nullptr } });
    EXPECT_TRUE(std::holds_alternative<DecodedArgs>(anyBody));
}

TEST(ThemeScript, marks_only_the_light_theme)
{
    EXPECT_EQ(theme_script("light"), "document.documentElement.classList.add('light');");
    for (const char* other : { "dark", "Light", "", "blue" })
        EXPECT_EQ(theme_script(other), "") << other;
}
