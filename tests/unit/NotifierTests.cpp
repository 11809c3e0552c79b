#include "core/BuildConfig.h"
#include "core/GOwned.h"
#include "platform/FreedesktopNotifier.h"
#include "support/PrivateBus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mirel {
namespace {

    // A private bus on which small org.freedesktop.Notifications servers record every call. More
    // than one can be started, to stand in for a server that replaces another.
    class NotificationBus : public testing::PrivateBusTest {
    protected:
        struct Call {
            std::string app_name;
            std::string app_icon;
            std::string summary;
            std::string body;
            // Taken from the hints, and empty when the notifier sent no such hint.
            std::string desktop_entry;
        };
        struct Service {
            GRef<GDBusConnection> connection;
            guint registration { 0 };
            std::vector<std::string> capabilities;
            std::vector<Call> calls;
            // While set, the server records each call but keeps its answer back until
            // answer_withheld() sends it, as a server that hangs would.
            bool withholding { false };
            std::vector<std::pair<GDBusMethodInvocation*, GVariant*>> withheld;
        };

        // Sends every answer the server has kept back so far, in the order of the calls.
        static void answer_withheld(Service& service)
        {
            for (auto& [invocation, answer] : service.withheld)
                g_dbus_method_invocation_return_value(invocation, answer);
            service.withheld.clear();
        }

        void TearDown() override
        {
            // The servers go first because stop_service() still asks the bus through m_client.
            // Those a test has already stopped are skipped.
            for (auto& service : m_services)
                stop_service(*service);
            PrivateBusTest::TearDown();
        }

        // A server that owns the name when this returns (the bus has answered the request).
        Service& start_service(std::vector<std::string> capabilities)
        {
            auto& service = *m_services.emplace_back(std::make_unique<Service>());
            service.capabilities = std::move(capabilities);
            service.connection = connect();
            static const char xml[]
                = "<node><interface name='org.freedesktop.Notifications'>"
                  "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
                  "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
                  "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
                  "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' "
                  "direction='in'/>"
                  "<arg type='u' direction='out'/></method></interface></node>";
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
            static const GDBusInterfaceVTable vtable
                = { [](GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
                       auto* service = static_cast<Service*>(data);
                       auto answer = [&](GVariant* value) {
                           if (service->withholding)
                               service->withheld.emplace_back(invocation, value);
                           else
                               g_dbus_method_invocation_return_value(invocation, value);
                       };
                       if (g_str_equal(method, "GetCapabilities")) {
                           GVariantBuilder list;
                           g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
                           for (const auto& capability : service->capabilities)
                               g_variant_builder_add(&list, "s", capability.c_str());
                           answer(g_variant_new("(as)", &list));
                           return;
                       }
                       const char *app, *icon, *summary, *body;
                       guint32 replaces;
                       GVariantIter* actions;
                       GVariant* hints;
                       gint32 timeout;
                       g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary,
                           &body, &actions, &hints, &timeout);
                       const char* entry = "";
                       g_variant_lookup(hints, "desktop-entry", "&s", &entry);
                       service->calls.push_back({ app, icon, summary, body, entry });
                       g_variant_iter_free(actions);
                       g_variant_unref(hints);
                       answer(g_variant_new("(u)", static_cast<guint32>(service->calls.size())));
                   },
                      nullptr, nullptr, {} };
            service.registration = g_dbus_connection_register_object(service.connection.get(),
                "/org/freedesktop/Notifications", node->interfaces[0], &vtable, &service, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            EXPECT_EQ(call_bus(service.connection.get(), "RequestName", "org.freedesktop.Notifications"), 1u)
                << "the server is the name's primary owner";
            return service;
        }

        // The server gives the name up but stays on the bus and goes on answering calls.
        static void release_name(Service& service)
        {
            EXPECT_EQ(call_bus(service.connection.get(), "ReleaseName", "org.freedesktop.Notifications"), 1u);
        }

        // The server leaves the bus; the bus has forgotten it when this returns. The wait does not
        // run the main loop, so a client learns of the change only when the test runs it next.
        void stop_service(Service& service)
        {
            if (!service.connection)
                return;
            service.withholding = false;
            answer_withheld(service);
            const std::string unique = g_dbus_connection_get_unique_name(service.connection.get());
            g_dbus_connection_unregister_object(service.connection.get(), service.registration);
            g_dbus_connection_close_sync(service.connection.get(), nullptr, nullptr);
            service.connection.reset();
            auto present = [&] {
                GVariantPtr reply(g_dbus_connection_call_sync(m_client.get(), "org.freedesktop.DBus",
                    "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                    g_variant_new("(s)", unique.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1,
                    nullptr, nullptr));
                gboolean found = FALSE;
                if (reply)
                    g_variant_get(reply.get(), "(b)", &found);
                return found;
            };
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (present() && std::chrono::steady_clock::now() < deadline)
                g_usleep(1000);
            EXPECT_FALSE(present()) << "the bus noticed that the server left";
        }

        std::vector<std::unique_ptr<Service>> m_services;
    };

    // All 50 are shown before the loop first runs, when the server's capabilities are still
    // unknown. They have to be kept and then sent in the order they were given.
    TEST_F(NotificationBus, notifications_arrive_in_order_with_the_application_identity)
    {
        Service& service = start_service({ "body" });
        FreedesktopNotifier notifier(m_client);
        for (int i = 0; i < 50; ++i)
            notifier.show("Title " + std::to_string(i), "<b>body</b> & " + std::to_string(i));
        // This must stop the test on failure, since the loop below indexes all 50 calls.
        ASSERT_TRUE(spin_until([&] { return service.calls.size() == 50; })) << service.calls.size();
        for (int i = 0; i < 50; ++i) {
            EXPECT_EQ(service.calls[i].summary, "Title " + std::to_string(i));
            EXPECT_EQ(service.calls[i].body, "<b>body</b> & " + std::to_string(i))
                << "a service without markup gets the text";
        }
        EXPECT_EQ(service.calls[0].app_name, "Mirel Mail");
        EXPECT_EQ(service.calls[0].app_icon, config::kAppId);
        EXPECT_EQ(service.calls[0].desktop_entry, config::kAppId);
    }

    TEST_F(NotificationBus, a_service_that_reads_markup_gets_the_body_escaped_so_it_shows_as_given)
    {
        Service& service = start_service({ "body", "body-markup" });
        FreedesktopNotifier notifier(m_client);
        notifier.show("<i>Hi</i> &", "<img src=\"file:///etc/passwd\"> & <b>x</b>");
        ASSERT_TRUE(spin_until([&] { return service.calls.size() == 1; }));
        EXPECT_EQ(service.calls[0].summary, "<i>Hi</i> &") << "the summary is never markup";
        // Quotes are escaped as well as the angle brackets and the ampersand, so no part of the
        // image tag is left for the server to read as markup.
        EXPECT_EQ(service.calls[0].body,
            "&lt;img src=&quot;file:///etc/passwd&quot;&gt; &amp; &lt;b&gt;x&lt;/b&gt;");
    }

    TEST_F(NotificationBus, without_a_service_notifications_are_dropped_and_a_later_service_gets_the_next)
    {
        FreedesktopNotifier notifier(m_client);
        notifier.show("lost", "x");
        spin_until([] { return false; }, std::chrono::milliseconds(300));

        Service& service = start_service({ "body" });
        notifier.show("seen", "y");
        ASSERT_TRUE(spin_until([&] { return service.calls.size() == 1; }));
        EXPECT_EQ(service.calls[0].summary, "seen");
        spin_until([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_EQ(service.calls.size(), 1u);
    }

    // The server runs on the test's own thread, so it takes a call only after show() has returned:
    // a show() that waited for an answer would wait for a server that cannot answer it.
    TEST_F(NotificationBus, show_returns_while_the_server_keeps_its_answers_back)
    {
        Service& service = start_service({ "body" });
        service.withholding = true;
        FreedesktopNotifier notifier(m_client);
        notifier.show("one", "1");
        ASSERT_TRUE(spin_until([&] { return service.withheld.size() == 1; })) << "the capabilities are asked";
        notifier.show("two", "2");
        EXPECT_TRUE(service.calls.empty()) << "nothing is sent before the capabilities are known";

        // Once the capabilities are answered, each notification goes out without waiting for the
        // answer to the one before.
        answer_withheld(service);
        ASSERT_TRUE(spin_until([&] { return service.calls.size() == 2; }));
        notifier.show("three", "3");
        ASSERT_TRUE(spin_until([&] { return service.calls.size() == 3; }));
        EXPECT_EQ(service.withheld.size(), 3u) << "no Notify call has been answered";
        EXPECT_EQ(service.calls[2].summary, "three");

        service.withholding = false;
        answer_withheld(service);
        notifier.show("four", "4");
        ASSERT_TRUE(spin_until([&] { return service.calls.size() == 4; }));
    }

    TEST_F(NotificationBus, a_notifier_destroyed_with_calls_in_flight_is_safe)
    {
        Service& service = start_service({ "body" });
        {
            FreedesktopNotifier notifier(m_client);
            notifier.show("a", "b");
        }
        // The answers to the notifier's calls can arrive after it is gone. Running the loop lets
        // their callbacks happen, so one that touched the destroyed object would show here.
        spin_until([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_TRUE(service.calls.empty()) << "nothing was sent before the capabilities were known";
    }

    // D-Bus strings must be valid UTF-8, so the title cannot be sent as it stands. The test fixes
    // the text before the bad byte and leaves open what replaces it.
    TEST_F(NotificationBus, text_that_is_not_utf8_is_repaired_rather_than_dropped)
    {
        Service& service = start_service({ "body" });
        FreedesktopNotifier notifier(m_client);
        notifier.show("bad \xff title", "ok");
        ASSERT_TRUE(spin_until([&] { return service.calls.size() == 1; }));
        EXPECT_TRUE(g_utf8_validate(service.calls[0].summary.c_str(), -1, nullptr));
        EXPECT_EQ(service.calls[0].summary.rfind("bad ", 0), 0u);
    }

    // A server that takes the name over reads bodies its own way: the notification after the change
    // is prepared for the new server, whether the previous one left the bus or handed the name over
    // and stays on it.
    TEST_F(NotificationBus, a_server_that_reads_markup_and_replaces_one_that_did_not_gets_the_body_escaped)
    {
        Service& plain = start_service({ "body" });
        FreedesktopNotifier notifier(m_client);
        notifier.show("first", "<b>x</b> & y");
        ASSERT_TRUE(spin_until([&] { return plain.calls.size() == 1; }));
        EXPECT_EQ(plain.calls[0].body, "<b>x</b> & y");

        // The notifier has not yet run since the server left, so it still knows the previous
        // owner: its call to that owner fails, and the notification goes to the new one.
        stop_service(plain);
        Service& markup = start_service({ "body", "body-markup" });
        notifier.show("second", "<b>x</b> & y");
        ASSERT_TRUE(spin_until([&] { return markup.calls.size() == 1; })) << "the notification is not lost";
        EXPECT_EQ(markup.calls[0].summary, "second");
        // Sending the failed call again unchanged would deliver "<b>x</b> & y". The escaped body
        // shows that it was prepared anew from the new server's capabilities.
        EXPECT_EQ(markup.calls[0].body, "&lt;b&gt;x&lt;/b&gt; &amp; y");
    }

    TEST_F(NotificationBus, a_server_that_hands_the_name_over_gets_nothing_meant_for_its_successor)
    {
        Service& plain = start_service({ "body" });
        FreedesktopNotifier notifier(m_client);
        notifier.show("first", "<b>x</b>");
        ASSERT_TRUE(spin_until([&] { return plain.calls.size() == 1; }));

        // The name has to be free before the next server asks for it. Unlike a stopped server,
        // this one still answers calls sent to its unique name.
        release_name(plain);
        Service& markup = start_service({ "body", "body-markup" });
        // Until the bus's word of the change reaches the notifier, its calls go on to the previous
        // owner, prepared for it; then they go to the new owner.
        for (int shown = 0; markup.calls.empty() && shown < 100; ++shown) {
            // Remembered so that the wait below can tell whether this notification went to the old
            // server.
            const size_t before = plain.calls.size();
            notifier.show("next", "<b>x</b>");
            // Waiting until one of the two has received it keeps a single notification under way
            // at a time. That is why the new server has exactly one call when the loop ends.
            ASSERT_TRUE(spin_until([&] { return plain.calls.size() > before || !markup.calls.empty(); }));
        }
        for (const auto& call : plain.calls)
            EXPECT_EQ(call.body, "<b>x</b>") << "the previous owner reads no markup";
        ASSERT_EQ(markup.calls.size(), 1u);
        EXPECT_EQ(markup.calls[0].body, "&lt;b&gt;x&lt;/b&gt;");
    }

} // namespace
} // namespace mirel
