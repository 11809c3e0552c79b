/*
 * Checks who may call a command, judged by the page's address, its window and view, and the
 * audience the command is meant for. A small helper packs these into one call, with all pages as
 * the default audience. The last test checks the port that URL parsing reports, which matters
 * because an origin includes its port.
 */
#include "core/AccessRules.h"
#include "core/BuildConfig.h"
#include "core/Url.h"

#include <gtest/gtest.h>

#include <array>

using namespace mirel;

namespace {

const std::string kService = config::kServiceOrigin;
const std::string kHost = config::kServiceHost;
bool allowed(const std::string& address, std::string_view window, std::string_view view,
    Audience audience = Audience::AllPages)
{
    return is_caller_allowed(audience, { address, window, view });
}

} // namespace

TEST(AccessRules, admits_local_pages_and_the_service_origin_only)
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
        { "https://www." + kService.substr(8) + "/inbox.html", "mail", true },
        { kService + "/any/path?x=1", "mail", true },
        { "https://mail." + kHost + "/inbox.html", "mail", false },
        { "https://" + kHost + ":1/inbox.html", "mail", false },
        { "https://www." + kHost + ":1/inbox.html", "mail", false },
        { "https://" + kHost + ".evil.example/inbox.html", "mail", false },
        { "https://" + kHost + "@evil.example/inbox.html", "mail", false },
        { kService + std::string(1, '\0') + ".evil.example/inbox.html", "mail", false },
        { "mirel://app/index.html" + std::string(1, '\0'), "auth", false },
        { "http://" + kHost + "/inbox.html", "mail", false },
        { "mirel://other/index.html", "auth", false },
        { "data:text/html,hi", "mail", false },
        { "about:blank", "mail", false },
        { "", "mail", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(allowed(c.address, "main", c.view), c.allowed) << c.address;
    // A test build admits the tests' own origin on the service's host as well; others admit none.
    const std::string testOrigin = config::kTestServiceOrigin;
    // With an empty test origin the address is just "/mail", which must be refused; otherwise it
    // must be admitted.
    EXPECT_EQ(allowed(testOrigin + "/mail", "main", "mail"), !testOrigin.empty());
}

TEST(AccessRules, refuses_other_windows_and_pages_outside_the_commands_audience)
{
    // In a window other than "main" the view decides, and its name is compared exactly: "auth"
    // passes, "Auth" does not.
    EXPECT_FALSE(allowed("mirel://app/index.html", "other", "popup"));
    EXPECT_FALSE(allowed("mirel://app/index.html", "other", "Auth"));
    EXPECT_TRUE(allowed("mirel://app/index.html", "other", "auth"));
    EXPECT_TRUE(allowed("mirel://app/index.html", "main", "auth"));

    struct Case {
        std::string address;
        Audience audience;
        bool allowed;
    };
    // Each page is admitted for its own audience and refused for the other one.
    const Case cases[] = {
        { "mirel://app/index.html", Audience::LocalPages, true },
        { "mirel://app/index.html", Audience::ServicePages, false },
        { kService + "/inbox.html", Audience::ServicePages, true },
        { kService + "/inbox.html", Audience::LocalPages, false },
        { "https://www." + kHost + "/inbox.html", Audience::LocalPages, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(allowed(c.address, "main", "mail", c.audience), c.allowed) << c.address;
}

TEST(Url, port_is_the_named_one_or_the_schemes_default)
{
    EXPECT_EQ(parse_url("https://example.org/inbox")->port, 443);
    EXPECT_EQ(parse_url("https://example.org:443/inbox")->port, 443);
    EXPECT_EQ(parse_url("https://example.org:8443/inbox")->port, 8443);
    EXPECT_EQ(parse_url("http://example.org/")->port, 80);
    // A scheme without a known default port reports -1.
    EXPECT_EQ(parse_url("mirel://app/index.html")->port, -1);
}
