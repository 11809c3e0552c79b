/*
 * Runs the tray host watcher against a private D-Bus bus on which the fixture plays the desktop's
 * StatusNotifierWatcher service. The fixture opens a second connection, exports the object and
 * claims the name, later emits the host signal, and closes the connection to make the service
 * vanish. News reaches the watcher asynchronously, so tests spin until a condition holds before
 * they read its presence. The last test uses no bus at all.
 */
#include "core/GOwned.h"
#include "support/PrivateBus.h"
#include "system/TrayHostWatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace mirel {
namespace {

    // A private bus on which a stand-in StatusNotifierWatcher comes and goes.
    class TrayHostBus : public testing::PrivateBusTest {
    protected:
        void TearDown() override
        {
            // The service goes before the base class tears down, because the exported object holds
            // a pointer to this fixture.
            stop_watcher();
            PrivateBusTest::TearDown();
        }

        void start_watcher(bool hostRegistered)
        {
            // Set before the name is claimed, so a client that reads the property as soon as the
            // name appears gets the right value.
            m_hostRegistered = hostRegistered;
            m_watcher = connect();
            static const char xml[]
                = "<node><interface name='org.kde.StatusNotifierWatcher'>"
                  "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
                  "<signal name='StatusNotifierHostRegistered'/></interface></node>";
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
            // Only the property getter is filled in, as the interface declares no methods and its
            // one property is read-only.
            static const GDBusInterfaceVTable vtable = { nullptr,
                [](GDBusConnection*, const char*, const char*, const char*, const char*, GError**,
                    gpointer self) -> GVariant* {
                    return g_variant_new_boolean(static_cast<TrayHostBus*>(self)->m_hostRegistered);
                },
                nullptr, {} };
            m_registration = g_dbus_connection_register_object(m_watcher.get(), "/StatusNotifierWatcher",
                node->interfaces[0], &vtable, this, nullptr, nullptr);
            // The registration keeps its own reference to the interface description, so the parsed
            // node can go.
            g_dbus_node_info_unref(node);
            // The name is claimed last, when the object can already answer.
            ASSERT_NE(call_bus(m_watcher.get(), "RequestName", "org.kde.StatusNotifierWatcher"), 0u);
        }

        void register_host()
        {
            // The flag changes before the signal, so a read prompted by the signal finds true.
            m_hostRegistered = true;
            g_dbus_connection_emit_signal(m_watcher.get(), nullptr, "/StatusNotifierWatcher",
                "org.kde.StatusNotifierWatcher", "StatusNotifierHostRegistered", nullptr, nullptr);
        }

        void stop_watcher()
        {
            // Lets TearDown call this again after a test has already stopped the service.
            if (!m_watcher)
                return;
            g_dbus_connection_unregister_object(m_watcher.get(), m_registration);
            // Closing the connection makes the bus release the name, which is how clients learn
            // that the service is gone.
            g_dbus_connection_close_sync(m_watcher.get(), nullptr, nullptr);
            m_watcher.reset();
        }

        void spin_for(std::chrono::milliseconds time)
        {
            spin_until([] { return false; }, time);
        }

        GRef<GDBusConnection> m_watcher;
        guint m_registration { 0 };
        bool m_hostRegistered { false };
    };

    TEST_F(TrayHostBus, follows_the_watcher_and_its_host_coming_and_going)
    {
        auto watcher = TrayHostWatcher::create(m_client.get(), nullptr);
        int changes = 0;
        watcher->on_changed = [&] { ++changes; };
        ASSERT_TRUE(spin_until([&] { return watcher->settled(); })) << "no watcher is an answer too";
        EXPECT_FALSE(watcher->presence().status_notifier_host);

        start_watcher(false);
        // That nothing changes cannot be waited for as a condition, so the watcher gets a fixed
        // time to get it wrong.
        spin_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(watcher->presence().status_notifier_host) << "a watcher without a host shows no icon";

        register_host();
        ASSERT_TRUE(spin_until([&] { return watcher->presence().status_notifier_host; }));

        stop_watcher();
        ASSERT_TRUE(spin_until([&] { return !watcher->presence().status_notifier_host; }));

        start_watcher(true);
        ASSERT_TRUE(spin_until([&] { return watcher->presence().status_notifier_host; }));
        // The host came, went and came back, which makes three; further reports are allowed.
        EXPECT_GE(changes, 3);
        EXPECT_FALSE(watcher->presence().xembed_tray) << "no display, no XEmbed tray";
    }

    TEST_F(TrayHostBus, a_watcher_present_at_the_start_with_a_host_settles_as_present)
    {
        start_watcher(true);
        auto watcher = TrayHostWatcher::create(m_client.get(), nullptr);
        ASSERT_TRUE(spin_until([&] { return watcher->settled(); }));
        // Read with no further wait: the watcher may not call itself settled before it knows about
        // the host.
        EXPECT_TRUE(watcher->presence().status_notifier_host);
    }

    TEST(TrayHostWatcher, without_a_bus_it_is_settled_at_once_with_no_host)
    {
        auto watcher = TrayHostWatcher::create(nullptr, nullptr);
        EXPECT_TRUE(watcher->settled());
        EXPECT_FALSE(tray_reachable(watcher->presence()));
    }

} // namespace
} // namespace mirel
