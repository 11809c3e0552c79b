#pragma once

#include "core/GOwned.h"
#include "platform/Notifier.h"

#include <gio/gio.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace mirel {

// A client of org.freedesktop.Notifications. Every D-Bus call is asynchronous, so the UI thread
// never waits for the bus or the service. A body goes out as markup-escaped text where the
// service reads markup, so it is shown exactly as given.
//
// Whether bodies are read as markup belongs to the process that owns the service's name, and
// another server can take the name at any time. The answer to GetCapabilities is therefore kept
// with the unique name of the owner that gave it, notifications go to that owner alone, and the
// answer is dropped whenever the name changes owner (the name is watched): a body prepared for
// one server never reaches another. Until the capabilities are known, notifications wait in order.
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

    struct Notification {
        // The order of show() calls, kept when a notification is sent again.
        std::uint64_t order;
        std::string title;
        std::string body;
        bool resent { false };
    };
    struct NotifyCall;

    void advance();
    void ask_capabilities();
    void send_pending();
    void forget_owner();
    void owner_reported(const char* owner);
    void send_again(Notification);
    static void on_bus(GObject*, GAsyncResult*, gpointer self);
    static void on_capabilities(GObject*, GAsyncResult*, gpointer self);
    static void on_notified(GObject*, GAsyncResult*, gpointer call);

    GRef<GCancellable> m_cancellable;
    GRef<GDBusConnection> m_bus;
    guint m_watch { 0 };
    Phase m_phase { Phase::Idle };
    // The unique name of the owner whose capabilities are known; empty while none are.
    std::string m_owner;
    bool m_bodyIsMarkup { false };
    // The owner the name watch reported last ("" for none), and whether it reported while the
    // capabilities were being asked, when the answer may come from the previous owner.
    std::optional<std::string> m_reportedOwner;
    bool m_reportedWhileAsking { false };
    std::uint64_t m_nextOrder { 0 };
    std::deque<Notification> m_pending;
};

// The Notify call's parameters, (susssasa{sv}i), as a floating reference.
GVariant* notify_parameters(const std::string& title, const std::string& body, bool bodyIsMarkup);

} // namespace mirel
