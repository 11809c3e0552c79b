/*
 * Removes a system package through PackageKit over D-Bus and shows desktop notifications. A
 * removal takes two transactions in order: Resolve turns the package name into the ids of
 * installed packages, and RemovePackages is given those ids. Each Transaction makes its calls
 * synchronously, then runs a main loop in which signals, the loss of the service or a timeout set
 * its fields and end the wait. Failures come back as text, success as nullopt.
 */
#include "PackageRemoval.h"

#include <gio/gio.h>

#include <vector>

namespace mirel::uninstall {

static constexpr char kPackageKitName[] = "org.freedesktop.PackageKit";
static constexpr char kPackageKitPath[] = "/org/freedesktop/PackageKit";
static constexpr char kTransactionInterface[] = "org.freedesktop.PackageKit.Transaction";
// PackageKit's enumerations as they travel on the bus.
static constexpr guint64 kFilterInstalled = 1 << 2;
static constexpr guint32 kExitSuccess = 1;
static constexpr guint32 kExitCancelled = 3;
// An authorisation dialog waits for the user; only a PackageKit that vanished ends the wait early.
static constexpr int kCallTimeoutMs = 30 * 60 * 1000;

static GDBusConnection* system_bus()
{
    // Connected on the first call only; the result, a failed null included, is kept for the life
    // of the process. Transactions borrow this pointer and hold no reference of their own.
    static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    return bus;
}

bool packagekit_available()
{
    GDBusConnection* bus = system_bus();
    if (!bus)
        return false;
    // A service that is already running settles the question. If this call fails, hasOwner stays
    // FALSE and the activatable names are still tried.
    g_autoptr(GVariant) owner
        = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kPackageKitName),
            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean hasOwner = FALSE;
    if (owner)
        g_variant_get(owner, "(b)", &hasOwner);
    if (hasOwner)
        return true;
    // PackageKit may be idle and have no owner, yet be started by the bus on the first call to it.
    g_autoptr(GVariant) activatable = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus",
        "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListActivatableNames", nullptr,
        G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!activatable)
        return false;
    g_autoptr(GVariantIter) names = nullptr;
    g_variant_get(activatable, "(as)", &names);
    const char* name = nullptr;
    // With "&s" each name is borrowed from the reply, so returning from the middle of the loop
    // leaves no string to free.
    while (g_variant_iter_loop(names, "&s", &name)) {
        if (g_str_equal(name, kPackageKitName))
            return true;
    }
    return false;
}

namespace {

    // One PackageKit transaction: created, given its hints, run with one method call, and followed
    // through its signals until Finished.
    class Transaction {
    public:
        explicit Transaction(GDBusConnection* bus)
            : m_bus(bus)
            , m_loop(g_main_loop_new(nullptr, FALSE))
        {
        }

        ~Transaction()
        {
            // The callbacks hold a bare pointer to this object and use m_loop, so they are
            // detached before the loop is released.
            if (m_subscription)
                g_dbus_connection_signal_unsubscribe(m_bus, m_subscription);
            if (m_timeout)
                g_source_remove(m_timeout);
            if (m_ownerWatch)
                g_bus_unwatch_name(m_ownerWatch);
            g_main_loop_unref(m_loop);
        }

        std::vector<std::string> package_ids;
        std::string error_details;

        // Runs `method` with `parameters` on a new transaction; returns the failure's description or
        // nullopt when the transaction finished successfully.
        std::optional<std::string> run(const char* method, GVariant* parameters)
        {
            // Takes over the floating parameters, so they are released even when an early return
            // comes before the call that uses them.
            g_autoptr(GVariant) owned = g_variant_ref_sink(parameters);
            g_autoptr(GError) error = nullptr;
            g_autoptr(GVariant) created = g_dbus_connection_call_sync(m_bus, kPackageKitName, kPackageKitPath,
                kPackageKitName, "CreateTransaction", nullptr, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                30000, nullptr, &error);
            if (!created)
                return std::string("PackageKit did not start a transaction: ") + error->message;
            const char* path = nullptr;
            g_variant_get(created, "(&o)", &path);
            m_path = path;

            // Subscribed before the method is called, so that even a very quick Finished is
            // caught. The handlers are dispatched by the main context, which the synchronous calls
            // don't run; signals that arrive early wait in its queue until the loop below starts.
            m_subscription = g_dbus_connection_signal_subscribe(m_bus, kPackageKitName, kTransactionInterface,
                nullptr, m_path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Transaction::on_signal, this,
                nullptr);
            // Without this watch, a PackageKit that died during the run would never send Finished
            // and the wait would last until the timeout.
            m_ownerWatch = g_bus_watch_name_on_connection(m_bus, kPackageKitName,
                G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr, &Transaction::on_vanished, this, nullptr);

            const char* hints[] = { "interactive=true", nullptr };
            g_autoptr(GVariant) hinted = g_dbus_connection_call_sync(m_bus, kPackageKitName, m_path.c_str(),
                kTransactionInterface, "SetHints", g_variant_new("(^as)", hints), nullptr,
                G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
            (void)hinted; // An older PackageKit without the hint still removes the package.

            g_autoptr(GVariant) started
                = g_dbus_connection_call_sync(m_bus, kPackageKitName, m_path.c_str(), kTransactionInterface,
                    method, owned, nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
            if (!started)
                return std::string("PackageKit refused the request: ") + error->message;

            // The clock starts once the request is accepted: 30 * 60 * 1000 is 1,800,000 ms, or 30
            // minutes.
            m_timeout = g_timeout_add(kCallTimeoutMs, &Transaction::on_timeout, this);
            g_main_loop_run(m_loop);
            // These two cases come first because no Finished has arrived in them and m_exit is
            // still 0, which would read as a plain failure.
            if (m_vanished)
                return std::string("PackageKit stopped before it finished");
            if (m_timedOut)
                return std::string("PackageKit did not finish in time");
            if (m_exit == kExitSuccess)
                return std::nullopt;
            // PackageKit's own words are preferred; the exit code picks a general text only when
            // no details came.
            if (!error_details.empty())
                return error_details;
            return std::string(m_exit == kExitCancelled ? "the removal was cancelled"
                                                        : "PackageKit could not remove the package");
        }

    private:
        static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
            GVariant* parameters, gpointer data)
        {
            auto* self = static_cast<Transaction*>(data);
            // The type is checked before unpacking because g_variant_get requires the format to
            // match the value. The id is borrowed from the parameters and copied into package_ids.
            if (g_str_equal(signal, "Package") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uss)"))) {
                const char* id = nullptr;
                g_variant_get(parameters, "(u&s&s)", nullptr, &id, nullptr);
                self->package_ids.emplace_back(id);
            } else if (g_str_equal(signal, "ErrorCode")
                && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
                const char* details = nullptr;
                g_variant_get(parameters, "(u&s)", nullptr, &details);
                // A later ErrorCode replaces the earlier text. The loop goes on, as only Finished
                // carries the exit code.
                self->error_details = details;
            } else if (g_str_equal(signal, "Finished")
                && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
                g_variant_get(parameters, "(uu)", &self->m_exit, nullptr);
                g_main_loop_quit(self->m_loop);
            }
        }

        static void on_vanished(GDBusConnection*, const char*, gpointer data)
        {
            auto* self = static_cast<Transaction*>(data);
            // The watch reports the name's state once at the start; only a loss during the run counts.
            if (!g_main_loop_is_running(self->m_loop))
                return;
            self->m_vanished = true;
            g_main_loop_quit(self->m_loop);
        }

        static gboolean on_timeout(gpointer data)
        {
            auto* self = static_cast<Transaction*>(data);
            // Returning G_SOURCE_REMOVE destroys the source, so the id is cleared to keep the
            // destructor from removing it again.
            self->m_timeout = 0;
            self->m_timedOut = true;
            g_main_loop_quit(self->m_loop);
            return G_SOURCE_REMOVE;
        }

        GDBusConnection* m_bus;
        GMainLoop* m_loop;
        std::string m_path;
        guint m_subscription = 0;
        guint m_ownerWatch = 0;
        guint m_timeout = 0;
        guint32 m_exit = 0;
        bool m_vanished = false;
        bool m_timedOut = false;
    };

} // namespace

std::optional<std::string> remove_package_with_packagekit(const std::string& name)
{
    GDBusConnection* bus = system_bus();
    if (!bus)
        return std::string("the system bus is not reachable");

    // Must outlive the building of the second request, since ids points into its package_ids.
    Transaction resolve(bus);
    // The "^as" format copies an array that ends in nullptr. The "t" beside it reads a 64-bit
    // variadic argument, hence the guint64 constant here and guint64(0) below.
    const char* names[] = { name.c_str(), nullptr };
    if (auto failure = resolve.run("Resolve", g_variant_new("(t^as)", kFilterInstalled, names)))
        return failure;
    // A Resolve without matches can still finish successfully, so an empty list is its own
    // failure.
    if (resolve.package_ids.empty())
        return "the package " + name + " is not installed";

    std::vector<const char*> ids;
    for (const auto& id : resolve.package_ids)
        ids.push_back(id.c_str());
    ids.push_back(nullptr);
    Transaction removal(bus);
    // No dependent package is removed along with it, and nothing else is cleaned up: the user
    // asked to remove this program only.
    return removal.run("RemovePackages", g_variant_new("(t^asbb)", guint64(0), ids.data(), FALSE, FALSE));
}

void notify_user(const std::string& summary, const std::string& body, const std::string& icon)
{
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return;
    // The null arguments for "as" and "a{sv}" make empty arrays: no action buttons and no hints.
    // The summary also serves as the application name.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications",
        "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", summary.c_str(), 0u, icon.c_str(), summary.c_str(), body.c_str(),
            nullptr, nullptr, -1),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

} // namespace mirel::uninstall
