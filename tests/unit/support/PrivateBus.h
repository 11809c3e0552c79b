#pragma once

// The fixture of the unit tests that talk D-Bus: a private session bus of their own (GTestDBus),
// one client connection to it, new connections for the stand-in services, and a main loop that
// runs until a condition holds.

#include "core/GOwned.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace mirel::testing {

class PrivateBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bus = adopt_gref(g_test_dbus_new(G_TEST_DBUS_NONE));
        g_test_dbus_up(m_bus.get());
        m_client = connect();
    }
    void TearDown() override
    {
        m_client.reset();
        g_test_dbus_down(m_bus.get());
        m_bus.reset();
    }

    // A new connection to the private bus, registered with it.
    GRef<GDBusConnection> connect()
    {
        GErrorPtr error;
        auto connection
            = adopt_gref(g_dbus_connection_new_for_address_sync(g_test_dbus_get_bus_address(m_bus.get()),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                    | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, GErrorOut(error)));
        EXPECT_TRUE(connection) << (error ? error->message : "");
        return connection;
    }

    // Asks the bus, on that connection, to own or to release a name (replacing its owner, with
    // flag 4 "do not queue"); the bus's answer, 0 when the call failed.
    static guint32 call_bus(GDBusConnection* connection, const char* method, const char* name)
    {
        GVariantPtr reply(g_dbus_connection_call_sync(connection, "org.freedesktop.DBus",
            "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
            std::string_view(method) == "RequestName" ? g_variant_new("(su)", name, 4u)
                                                      : g_variant_new("(s)", name),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
        guint32 answer = 0;
        if (reply)
            g_variant_get(reply.get(), "(u)", &answer);
        return answer;
    }

    // Runs the main loop until the condition holds or a few seconds have passed.
    static bool spin_until(
        const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            if (!g_main_context_iteration(nullptr, FALSE))
                g_usleep(1000);
        }
        return done();
    }

    GRef<GTestDBus> m_bus;
    GRef<GDBusConnection> m_client;
};

} // namespace mirel::testing
