#include "platform/FreedesktopNotifier.h"

#include "core/BuildConfig.h"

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
    // Pending callbacks see G_IO_ERROR_CANCELLED and no longer touch this object.
    g_cancellable_cancel(m_cancellable.get());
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
    m_pending.emplace_back(valid(title), valid(body));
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
        m_phase = Phase::AskingCapabilities;
        g_dbus_connection_call(m_bus.get(), kService, kPath, kService, "GetCapabilities", nullptr,
            G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, m_cancellable.get(),
            &FreedesktopNotifier::on_capabilities, this);
        return;
    case Phase::Connecting:
    case Phase::AskingCapabilities:
        return;
    case Phase::Ready:
        send_pending();
        return;
    }
}

void FreedesktopNotifier::send_pending()
{
    // Calls on one connection reach the service in the order they are made.
    while (!m_pending.empty()) {
        auto [title, body] = std::move(m_pending.front());
        m_pending.pop_front();
        if (!m_bus)
            continue;
        g_dbus_connection_call(
            m_bus.get(), kService, kPath, kService, "Notify", notify_parameters(title, body, m_bodyIsMarkup),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, m_cancellable.get(),
            [](GObject* source, GAsyncResult* result, gpointer) {
                // A refusal or a missing service drops the notification.
                GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
            },
            nullptr);
    }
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
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, GErrorOut(error)));
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return;
    auto* self = static_cast<FreedesktopNotifier*>(data);
    if (!reply) {
        // No service that answers: what waits is sent (and dropped by the bus), and the
        // capabilities are asked again with the next notification, as a service may start later.
        self->m_bodyIsMarkup = false;
        self->m_phase = Phase::Ready;
        self->send_pending();
        self->m_phase = Phase::Idle;
        return;
    }
    const char** capabilities = nullptr;
    g_variant_get(reply.get(), "(^a&s)", &capabilities);
    self->m_bodyIsMarkup = capabilities && g_strv_contains(capabilities, "body-markup");
    g_free(capabilities);
    self->m_phase = Phase::Ready;
    self->send_pending();
}

std::unique_ptr<Notifier> Notifier::create() { return std::make_unique<FreedesktopNotifier>(); }

} // namespace mirel
