#include "core/BuildConfig.h"
#include "core/GOwned.h"
#include "platform/FreedesktopNotifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace mirel {
namespace {

    // A private bus with a small org.freedesktop.Notifications service that records every call.
    class NotificationBus : public ::testing::Test {
    protected:
        struct Call {
            std::string app_name;
            std::string app_icon;
            std::string summary;
            std::string body;
            std::string desktop_entry;
        };

        void SetUp() override
        {
            m_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
            g_test_dbus_up(m_bus);
            m_client = connect();
        }
        void TearDown() override
        {
            stop_service();
            m_client.reset();
            g_test_dbus_down(m_bus);
            g_object_unref(m_bus);
        }

        GRef<GDBusConnection> connect()
        {
            GErrorPtr error;
            auto connection
                = adopt_gref(g_dbus_connection_new_for_address_sync(g_test_dbus_get_bus_address(m_bus),
                    static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                        | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                    nullptr, nullptr, GErrorOut(error)));
            EXPECT_TRUE(connection) << (error ? error->message : "");
            return connection;
        }

        void start_service(std::vector<std::string> capabilities)
        {
            m_capabilities = std::move(capabilities);
            m_service = connect();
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
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
                       auto* test = static_cast<NotificationBus*>(self);
                       if (g_str_equal(method, "GetCapabilities")) {
                           GVariantBuilder list;
                           g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
                           for (const auto& capability : test->m_capabilities)
                               g_variant_builder_add(&list, "s", capability.c_str());
                           g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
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
                       test->m_calls.push_back({ app, icon, summary, body, entry });
                       g_variant_iter_free(actions);
                       g_variant_unref(hints);
                       g_dbus_method_invocation_return_value(
                           invocation, g_variant_new("(u)", static_cast<guint32>(test->m_calls.size())));
                   },
                      nullptr, nullptr, {} };
            m_registration = g_dbus_connection_register_object(m_service.get(),
                "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            GVariantPtr owned(g_dbus_connection_call_sync(m_service.get(), "org.freedesktop.DBus",
                "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                -1, nullptr, nullptr));
            ASSERT_TRUE(owned);
        }

        void stop_service()
        {
            if (!m_service)
                return;
            g_dbus_connection_unregister_object(m_service.get(), m_registration);
            g_dbus_connection_close_sync(m_service.get(), nullptr, nullptr);
            m_service.reset();
        }

        // Runs the main loop until the condition holds or a few seconds have passed.
        bool spin_until(
            const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5))
        {
            const auto deadline = std::chrono::steady_clock::now() + limit;
            while (!done() && std::chrono::steady_clock::now() < deadline) {
                if (!g_main_context_iteration(nullptr, FALSE))
                    g_usleep(1000);
            }
            return done();
        }

        GTestDBus* m_bus { nullptr };
        GRef<GDBusConnection> m_client;
        GRef<GDBusConnection> m_service;
        guint m_registration { 0 };
        std::vector<std::string> m_capabilities;
        std::vector<Call> m_calls;
    };

    TEST_F(NotificationBus, notifications_arrive_in_order_with_the_application_identity)
    {
        start_service({ "body" });
        FreedesktopNotifier notifier(m_client);
        for (int i = 0; i < 50; ++i)
            notifier.show("Title " + std::to_string(i), "<b>body</b> & " + std::to_string(i));
        ASSERT_TRUE(spin_until([&] { return m_calls.size() == 50; })) << m_calls.size();
        for (int i = 0; i < 50; ++i) {
            EXPECT_EQ(m_calls[i].summary, "Title " + std::to_string(i));
            EXPECT_EQ(m_calls[i].body, "<b>body</b> & " + std::to_string(i))
                << "a service without markup gets the text";
        }
        EXPECT_EQ(m_calls[0].app_name, "Mirel Mail");
        EXPECT_EQ(m_calls[0].app_icon, config::kAppId);
        EXPECT_EQ(m_calls[0].desktop_entry, config::kAppId);
    }

    TEST_F(NotificationBus, a_service_that_reads_markup_gets_the_body_escaped_so_it_shows_as_given)
    {
        start_service({ "body", "body-markup" });
        FreedesktopNotifier notifier(m_client);
        notifier.show("<i>Hi</i> &", "<img src=\"file:///etc/passwd\"> & <b>x</b>");
        ASSERT_TRUE(spin_until([&] { return m_calls.size() == 1; }));
        EXPECT_EQ(m_calls[0].summary, "<i>Hi</i> &") << "the summary is never markup";
        EXPECT_EQ(
            m_calls[0].body, "&lt;img src=&quot;file:///etc/passwd&quot;&gt; &amp; &lt;b&gt;x&lt;/b&gt;");
    }

    TEST_F(NotificationBus, without_a_service_notifications_are_dropped_and_a_later_service_gets_the_next)
    {
        FreedesktopNotifier notifier(m_client);
        const auto before = std::chrono::steady_clock::now();
        notifier.show("lost", "x");
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100))
            << "show() never waits";
        spin_until([] { return false; }, std::chrono::milliseconds(300));

        start_service({ "body" });
        notifier.show("seen", "y");
        ASSERT_TRUE(spin_until([&] { return m_calls.size() == 1; }));
        EXPECT_EQ(m_calls[0].summary, "seen");
        spin_until([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_EQ(m_calls.size(), 1u);
    }

    TEST_F(NotificationBus, a_notifier_destroyed_with_calls_in_flight_is_safe)
    {
        start_service({ "body" });
        {
            FreedesktopNotifier notifier(m_client);
            notifier.show("a", "b");
        }
        spin_until([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_TRUE(m_calls.empty()) << "nothing was sent before the capabilities were known";
    }

    TEST_F(NotificationBus, text_that_is_not_utf8_is_repaired_rather_than_dropped)
    {
        start_service({ "body" });
        FreedesktopNotifier notifier(m_client);
        notifier.show("bad \xff title", "ok");
        ASSERT_TRUE(spin_until([&] { return m_calls.size() == 1; }));
        EXPECT_TRUE(g_utf8_validate(m_calls[0].summary.c_str(), -1, nullptr));
        EXPECT_EQ(m_calls[0].summary.rfind("bad ", 0), 0u);
    }

} // namespace
} // namespace mirel
