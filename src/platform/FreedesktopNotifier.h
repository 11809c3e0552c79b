#pragma once

#include "core/GOwned.h"
#include "platform/Notifier.h"

#include <gio/gio.h>

#include <deque>
#include <string>
#include <utility>

namespace mirel {

// A client of org.freedesktop.Notifications. Every D-Bus call is asynchronous, so the UI thread
// never waits for the bus or the service. The service's capabilities are asked once before the
// first notification; until they are known, notifications wait in order. A body goes out as
// markup-escaped text where the service reads markup, so it is shown exactly as given.
class FreedesktopNotifier final : public Notifier {
public:
    // On the session bus, connected on first use.
    FreedesktopNotifier();
    // On a given connection (tests use a private bus).
    explicit FreedesktopNotifier(GRef<GDBusConnection>);
    ~FreedesktopNotifier() override;

    FreedesktopNotifier(const FreedesktopNotifier&) = delete;
    FreedesktopNotifier& operator=(const FreedesktopNotifier&) = delete;

    void show(const std::string& title, const std::string& body) override;

private:
    enum class Phase { Idle, Connecting, AskingCapabilities, Ready };

    void advance();
    void send_pending();
    static void on_bus(GObject*, GAsyncResult*, gpointer self);
    static void on_capabilities(GObject*, GAsyncResult*, gpointer self);

    GRef<GCancellable> m_cancellable;
    GRef<GDBusConnection> m_bus;
    Phase m_phase { Phase::Idle };
    bool m_bodyIsMarkup { false };
    std::deque<std::pair<std::string, std::string>> m_pending;
};

// The Notify call's parameters, (susssasa{sv}i), as a floating reference.
GVariant* notify_parameters(const std::string& title, const std::string& body, bool bodyIsMarkup);

} // namespace mirel
