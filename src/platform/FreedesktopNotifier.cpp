#include "platform/FreedesktopNotifier.h"

#include "core/BuildConfig.h"

#include <algorithm>
#include <memory>

namespace mirel {

static constexpr char kService[] = "org.freedesktop.Notifications";
static constexpr char kPath[] = "/org/freedesktop/Notifications";

GVariant* notify_parameters(const std::string& title, const std::string& body, bool bodyIsMarkup)
{
    GCharPtr escaped(
        bodyIsMarkup ? g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size())) : nullptr);
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(config::kAppId));
    return g_variant_new("(susssasa{sv}i)", config::kProductName, 0u, config::kAppId, title.c_str(),
        escaped ? escaped.get() : body.c_str(), nullptr, &hints, -1);
}

FreedesktopNotifier::FreedesktopNotifier()
    : m_cancellable(adopt_gref(g_cancellable_new()))
{
}

FreedesktopNotifier::FreedesktopNotifier(GRef<GDBusConnection> bus)
    : m_cancellable(adopt_gref(g_cancellable_new()))
    , m_bus(std::move(bus))
{
}

FreedesktopNotifier::~FreedesktopNotifier()
{
    // Pending callbacks see G_IO_ERROR_CANCELLED and no longer touch this object; the watch
    // calls nothing once it is removed.
    g_cancellable_cancel(m_cancellable.get());
    if (m_watch)
        g_bus_unwatch_name(m_watch);
}

void FreedesktopNotifier::show(const std::string& title, const std::string& body)
{
    // Titles and bodies cross D-Bus as strings, which must be UTF-8.
    auto valid = [](const std::string& text) {
        if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
            return text;
        GCharPtr fixed(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
        return std::string(fixed.get());
    };
    m_pending.push_back({ m_nextOrder++, valid(title), valid(body) });
    advance();
}

void FreedesktopNotifier::advance()
{
    switch (m_phase) {
    case Phase::Idle:
        if (!m_bus) {
            m_phase = Phase::Connecting;
            g_bus_get(G_BUS_TYPE_SESSION, m_cancellable.get(), &FreedesktopNotifier::on_bus, this);
            return;
        }
        if (!m_watch) {
            m_watch = g_bus_watch_name_on_connection(
                m_bus.get(), kService, G_BUS_NAME_WATCHER_FLAGS_NONE,
                [](GDBusConnection*, const char*, const char* owner, gpointer self) {
                    static_cast<FreedesktopNotifier*>(self)->owner_reported(owner);
                },
                [](GDBusConnection*, const char*, gpointer self) {
                    static_cast<FreedesktopNotifier*>(self)->owner_reported("");
                },
                this, nullptr);
        }
        ask_capabilities();
        return;
    case Phase::Connecting:
    case Phase::AskingCapabilities:
        return;
    case Phase::Ready:
        send_pending();
        return;
    }
}

void FreedesktopNotifier::ask_capabilities()
{
    // Asked of the well-known name, so that a service the bus starts on demand is started; the
    // reply's sender is the owner that answered.
    m_phase = Phase::AskingCapabilities;
    m_owner.clear();
    m_reportedWhileAsking = false;
    GRef<GDBusMessage> message
        = adopt_gref(g_dbus_message_new_method_call(kService, kPath, kService, "GetCapabilities"));
    g_dbus_connection_send_message_with_reply(m_bus.get(), message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1,
        nullptr, m_cancellable.get(), &FreedesktopNotifier::on_capabilities, this);
}

void FreedesktopNotifier::owner_reported(const char* owner)
{
    m_reportedOwner = owner;
    if (m_phase == Phase::AskingCapabilities)
        m_reportedWhileAsking = true;
    else if (m_owner != owner)
        forget_owner();
}

void FreedesktopNotifier::forget_owner()
{
    m_owner.clear();
    if (m_phase == Phase::Ready)
        m_phase = Phase::Idle;
}

// One Notify call in flight: what was sent and to whom, so that a notification that never
// reached its owner can be sent again.
struct FreedesktopNotifier::NotifyCall {
    FreedesktopNotifier* notifier;
    std::string owner;
    Notification notification;
};

void FreedesktopNotifier::send_pending()
{
    // Calls on one connection reach the owner in the order they are made.
    while (!m_pending.empty()) {
        Notification notification = std::move(m_pending.front());
        m_pending.pop_front();
        GVariant* parameters = notify_parameters(notification.title, notification.body, m_bodyIsMarkup);
        auto* call = new NotifyCall { this, m_owner, std::move(notification) };
        g_dbus_connection_call(m_bus.get(), m_owner.c_str(), kPath, kService, "Notify", parameters,
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, m_cancellable.get(),
            &FreedesktopNotifier::on_notified, call);
    }
}

void FreedesktopNotifier::on_notified(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
    GErrorPtr error;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, GErrorOut(error)));
    if (reply || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return;
    // The owner had left the bus before the call reached it, so nothing was shown: the
    // notification goes once more to whoever owns the name now, prepared for that owner. Any
    // other refusal drops it.
    if (!g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)
        && !g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
        return;
    FreedesktopNotifier* self = call->notifier;
    if (self->m_owner == call->owner)
        self->forget_owner();
    if (!call->notification.resent)
        self->send_again(std::move(call->notification));
}

void FreedesktopNotifier::send_again(Notification notification)
{
    notification.resent = true;
    auto later = std::find_if(m_pending.begin(), m_pending.end(),
        [&](const Notification& waiting) { return waiting.order > notification.order; });
    m_pending.insert(later, std::move(notification));
    advance();
}

void FreedesktopNotifier::on_bus(GObject*, GAsyncResult* result, gpointer data)
{
    GErrorPtr error;
    GRef<GDBusConnection> bus = adopt_gref(g_bus_get_finish(result, GErrorOut(error)));
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return;
    auto* self = static_cast<FreedesktopNotifier*>(data);
    if (!bus) {
        // No session bus: nothing can be shown now; a later notification tries again.
        self->m_pending.clear();
        self->m_phase = Phase::Idle;
        return;
    }
    self->m_bus = std::move(bus);
    self->m_phase = Phase::Idle;
    self->advance();
}

void FreedesktopNotifier::on_capabilities(GObject* source, GAsyncResult* result, gpointer data)
{
    GErrorPtr error;
    GRef<GDBusMessage> reply = adopt_gref(g_dbus_connection_send_message_with_reply_finish(
        G_DBUS_CONNECTION(source), result, GErrorOut(error)));
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return;
    auto* self = static_cast<FreedesktopNotifier*>(data);
    GVariant* body
        = reply && g_dbus_message_get_message_type(reply.get()) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN
        ? g_dbus_message_get_body(reply.get())
        : nullptr;
    const char* sender = reply ? g_dbus_message_get_sender(reply.get()) : nullptr;
    if (!body || !sender || !g_variant_is_of_type(body, G_VARIANT_TYPE("(as)"))) {
        // No service that answers: what waits is dropped rather than sent to a service whose
        // capabilities are unknown, and the next notification asks again, as a service may
        // start later.
        self->m_pending.clear();
        self->m_owner.clear();
        self->m_phase = Phase::Idle;
        return;
    }
    // The name changed owner while the question was out, and the answer may be the previous
    // owner's: it is asked again of the current one.
    if (self->m_reportedWhileAsking && self->m_reportedOwner != sender) {
        self->ask_capabilities();
        return;
    }
    const char** capabilities = nullptr;
    g_variant_get(body, "(^a&s)", &capabilities);
    self->m_bodyIsMarkup = capabilities && g_strv_contains(capabilities, "body-markup");
    g_free(capabilities);
    self->m_owner = sender;
    self->m_phase = Phase::Ready;
    self->send_pending();
}

std::unique_ptr<Notifier> Notifier::create() { return std::make_unique<FreedesktopNotifier>(); }

} // namespace mirel
