/*
 * Checks decision functions that get all their input as arguments: which addresses a view may
 * load, which paths may be relayed, which bridge messages decode, and which theme a name selects.
 * Each test holds a table or short list of inputs with the results they must give and walks it in
 * a loop. A wrong row is reported with its input or a phrase about it, and the tests share nothing
 * but two constants, so they can run in any order.
 */
#include "commands/RelayPath.h"
#include "core/BuildConfig.h"
#include "shell/BridgeMessage.h"
#include "views/NavigationPolicy.h"
#include "views/ThemeScript.h"

#include <gtest/gtest.h>

using namespace mirel;

namespace {

// The origin has no slash at its end, so rows can add a path or use it bare. The host alone serves
// to build near misses, such as another port or another subdomain.
const std::string kService = config::kServiceOrigin;
const std::string kHost = config::kServiceHost;

} // namespace

TEST(NavigationPolicy, decides_in_order)
{
    using enum NavigationVerdict;
    struct Case {
        std::string address;
        NavigationVerdict verdict;
    };
    // The path is compared whole, without query and fragment: "/index.html?x=1#y" leads to the
    // sign-in view, while "/login" and "/login.html/" merely load. An empty path counts as "/".
    // The www name and another port of the service's host lead to sign-in too, but the mail
    // subdomain is a foreign site and opens outside. Outside opening is limited to web and mail
    // addresses; file, ftp and javascript are refused outright.
    const Case cases[] = {
        { "mirel://app/index.html", Allow },
        { "about:blank", Allow },
        { "blob:" + kService + "/1234", Allow },
        // Pages made on the spot by anyone else: the engine does not say who asked.
        { "about:srcdoc", Deny },
        { "data:text/html,x", Deny },
        { "blob:https://" + kHost + "/1234", Deny },
        { "blob:https://ads.example/1234", Deny },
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

TEST(NavigationPolicy, frames_and_scripts_without_the_user_replace_nothing_and_open_nothing)
{
    using enum NavigationVerdict;
    // The texts in "what" read on from row to row as one argument, so a row put between two others
    // can spoil the sense of the one after it.
    struct Case {
        std::string address;
        NavigationContext context;
        NavigationVerdict verdict;
        const char* what;
    };
    // None of these three names a requester. The table needs that: a script at the top without a
    // requester may still switch to sign-in, while one with a foreign requester may not.
    const NavigationContext frameLink { .top_level = false, .user_gesture = false };
    const NavigationContext clickedLink { .top_level = false, .user_gesture = true };
    const NavigationContext topScript { .top_level = true, .user_gesture = false };
    const Case cases[] = {
        { "data:text/html,x", frameLink, Allow, "a page made on the spot loads in a frame" },
        { "blob:https://ads.example/1", clickedLink, Allow, "and is asked again at the top" },
        { "about:srcdoc", frameLink, Allow, "a frame's own document" },
        { "https://example.org/page", frameLink, Allow, "a frame's timer follows its link in its frame" },
        { "https://example.org/page", clickedLink, DenyAndOpenExternally, "a user's click opens it outside" },
        { "https://example.org/page", topScript, Deny, "a script alone opens nothing outside" },
        { "mailto:someone@example.org", topScript, Deny, "nor a mail program" },
        { kService + "/login.html", frameLink, Allow, "a frame cannot switch to the sign-in view" },
        { kService + "/login.html", clickedLink, DenyAndShowSignIn, "the user can" },
        { kService + "/login.html", topScript, DenyAndShowSignIn, "and so can the mail page itself" },
        { kService + "/login.html",
            { .top_level = true, .user_gesture = false, .requester = kService + "/inbox.html" },
            DenyAndShowSignIn, "which may name itself as the requester" },
        { kService + "/login.html",
            { .top_level = true, .user_gesture = false, .requester = "https://ads.example/frame" }, Deny,
            "a frame of another site that sends the top there changes nothing" },
        { kService + "/login.html",
            { .top_level = true,
                .user_gesture = false,
                .requester = std::string("https://") + config::kServiceHost + ":1/frame" },
            Deny, "nor one of the service's host on another port" },
        { kService + "/",
            { .top_level = true, .user_gesture = true, .requester = "https://ads.example/frame" },
            DenyAndShowSignIn, "unless the user clicked in it" },
        { "file:///etc/passwd", frameLink, Deny, "other schemes stay refused" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide_mail_navigation(c.address, c.context), c.verdict) << c.what << ": " << c.address;
}

// Local pages have stricter rules than the mail view: the service's "/inbox.html" is Allow in the
// mail table and Deny here, with or without a gesture, and its sign-in page does not switch views.
TEST(NavigationPolicy, local_pages_load_only_the_programs_own_pages)
{
    using enum NavigationVerdict;
    struct Case {
        std::string address;
        NavigationContext context;
        NavigationVerdict verdict;
        const char* what;
    };
    // The two contexts differ only in the gesture, so a pair of rows with the same address shows
    // what the gesture alone changes.
    const NavigationContext dropped { .top_level = false, .user_gesture = true };
    const NavigationContext scripted { .top_level = false, .user_gesture = false };
    // The gesture matters only for addresses that could open outside: example.org goes from Deny
    // to DenyAndOpenExternally with it. The about: scheme is not admitted as a whole, for
    // "about:blank" and "about:srcdoc" pass and "about:version" does not. The program's own scheme
    // needs the host "app" as well.
    const Case cases[] = {
        { "mirel://app/index.html", scripted, Allow, "the sign-in page" },
        { "mirel://app/splash.html?x#y", scripted, Allow, "the splash page" },
        { "about:blank", scripted, Allow, "an empty page" },
        { "mirel://other/index.html", dropped, Deny, "another host of the scheme" },
        { kService + "/inbox.html", dropped, Deny, "the service's mail page, dropped" },
        { kService + "/inbox.html", scripted, Deny, "or opened by a script" },
        { kService + "/login.html", dropped, Deny, "its sign-in page does not switch views" },
        { "https://example.org/page", dropped, DenyAndOpenExternally,
            "another site the user dropped opens outside" },
        { "mailto:someone@example.org", dropped, DenyAndOpenExternally, "as does a mail address" },
        { "https://example.org/page", scripted, Deny, "but not for a script alone" },
        { "about:srcdoc", scripted, Allow, "a frame of what the page wrote itself" },
        { "about:version", scripted, Deny, "other about: pages" },
        { "data:text/html,<p>x", dropped, Deny, "pages made on the spot" },
        { "blob:mirel://app/1", scripted, Deny, "even of the program's own origin" },
        { "file:///etc/passwd", dropped, Deny, "a dropped file" },
        { "http://localhost/", dropped, Deny, "the loopback host" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide_local_navigation(c.address, c.context), c.verdict) << c.what << ": " << c.address;
}

TEST(RelayPath, admits_api_paths_only)
{
    struct Case {
        const char* path;
        bool allowed;
    };
    // The prefix is "/api/" with its last slash and in lower case, so "/api" and "/API/login"
    // fail. Two dots in a row are refused even in the query, as in "user=a..b", while one encoded
    // dot, "a%2eb", passes. Encoded dots count as dots: "/api/%2e./b" means "/api/../b", which
    // would reach "/b", outside the prefix.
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
        // Sent as "/", "/x" and "/b": the HTTP library decodes the dots, then removes the segments.
        { "/api/%2e%2e/", false },
        { "/api/.%2E/x?a=1", false },
        { "/api/%2e./b", false },
        { "/api/get-public-key?user=a%2eb", true },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_relay_path_allowed(c.path), c.allowed) << c.path;
}

TEST(BridgeMessage, needs_a_command_and_an_address)
{
    // For a text that must not decode, args is only a filler and is not compared.
    struct Case {
        std::string text;
        bool decoded;
        nlohmann::json args;
    };
    // Absent args become an empty object, but an explicit null stays null, so a command can tell
    // the two apart. Command and address must both be strings, and text after the object spoils
    // the whole message.
    const Case cases[] = {
        { R"({"command":"notify","args":{"title":"t"},"address":"mirel://app/index.html"})", true,
            { { "title", "t" } } },
        { R"({"command":"get_settings","address":"mirel://app/index.html"})", true,
            nlohmann::json::object() },
        { R"({"command":"get_settings","args":null,"address":"x"})", true, nullptr },
        { R"({"command":1,"address":"x"})", false, {} },
        { R"({"command":"get_settings"})", false, {} },
        { R"({"command":"get_settings","address":null})", false, {} },
        { R"(["get_settings","x"])", false, {} },
        { R"({"command":"get_settings","address":"x"} trailing)", false, {} },
        { "", false, {} },
    };
    for (const auto& c : cases) {
        auto message = shell::decode_bridge_message(c.text);
        // An ASSERT ends the test at the first row that decodes when it should not, or the
        // reverse; later rows are then not tried.
        ASSERT_EQ(message.has_value(), c.decoded) << c.text;
        if (message) {
            EXPECT_EQ(message->args, c.args) << c.text;
        }
    }
}

// The name is compared exactly: "Light" is not "light". An empty script means there is nothing to
// run, so dark is what a page shows without the class.
TEST(ThemeScript, marks_only_the_light_theme)
{
    EXPECT_EQ(theme_script("light"), "document.documentElement.classList.add('light');");
    for (const char* other : { "dark", "Light", "", "blue" })
        EXPECT_EQ(theme_script(other), "") << other;
}

TEST(WidgetTheme, only_light_is_light_and_the_desktops_other_variant_is_loaded_over_it)
{
    using shell::WidgetScheme;
    EXPECT_EQ(widget_scheme("light"), WidgetScheme::Light);
    for (const char* other : { "dark", "Light", "", "blue" })
        EXPECT_EQ(widget_scheme(other), WidgetScheme::Dark) << other;

    // "over" is the theme to load on top of the desktop's own, and no value means that the
    // desktop's theme already has the wanted scheme.
    struct Case {
        const char* desktop;
        bool prefersDark;
        WidgetScheme wanted;
        std::optional<shell::ThemeVariant> over;
    };
    // A theme counts as dark when the desktop prefers dark or the name ends in "-dark" in either
    // case. "Yaru-dark" with Light wanted loses its ending and gives "Yaru" with no variant. An
    // empty name falls back to "Adwaita". For "-dark" nothing would be left after the cut, so it
    // stays a whole name, counts as light, and gets the dark variant.
    const Case cases[] = {
        { "Adwaita", false, WidgetScheme::Dark, shell::ThemeVariant { "Adwaita", "dark" } },
        { "Adwaita", false, WidgetScheme::Light, std::nullopt },
        { "Adwaita", true, WidgetScheme::Light, shell::ThemeVariant { "Adwaita", "" } },
        { "Adwaita", true, WidgetScheme::Dark, std::nullopt },
        { "Yaru-dark", false, WidgetScheme::Light, shell::ThemeVariant { "Yaru", "" } },
        { "Arc-Dark", false, WidgetScheme::Dark, std::nullopt },
        { "Arc-Dark", false, WidgetScheme::Light, shell::ThemeVariant { "Arc", "" } },
        { "", false, WidgetScheme::Dark, shell::ThemeVariant { "Adwaita", "dark" } },
        { "-dark", false, WidgetScheme::Dark, shell::ThemeVariant { "-dark", "dark" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::theme_variant_over(c.desktop, c.prefersDark, c.wanted), c.over)
            << c.desktop << " " << c.prefersDark << " " << static_cast<int>(c.wanted);
}
