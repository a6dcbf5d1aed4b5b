/*
 * Keeps one current answer about the accessibility bus while D-Bus is asked only from a worker.
 * The constructor posts the setup and the first read; later signals and setEnabled lead to further
 * ones. Each goes through fetch, which asks, then publish, which stores the result under the
 * mutex, wakes waiters and calls handlers. Other threads see only that stored copy, so a slow
 * launcher holds up nobody who merely calls state.
 */
#include "Kestrio/Platform/Linux/AccessibilityBusStatus.h"

#include "Kestrio/Platform/Linux/GLibWorker.h"

#include <cstdlib>
#include <utility>

namespace kestrio {

namespace {

// Serves as the bus name to call and also as the interface that has GetAddress.
constexpr const char* launcher = "org.a11y.Bus";
constexpr const char* launcherPath = "/org/a11y/bus";
// The launcher answers at once; one that does not only holds up this thread.
constexpr int replyBoundMs = 2000;

using glib::Variant;
using Connection = GDBusOwnConnection;

// An empty result stands for every failure alike: no launcher, a timeout, a cancelled call or a
// reply not of `replyType`. Callers test the result and never see the error.
Variant call(GDBusConnection* bus, GCancellable* cancel, const char* interface, const char* method,
             GVariant* parameters, const char* replyType) {
    GError* raw = nullptr;
    Variant reply(g_dbus_connection_call_sync(bus, launcher, launcherPath, interface, method, parameters,
                                              G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, replyBoundMs,
                                              cancel, &raw));
    const glib::Error error(raw);
    return reply;
}

} // namespace

// What lives on the worker: the session connection and its subscriptions.
struct AccessibilityBusStatus::Reader {
    // Made with the status and cancelled from its destructor, so the end does not wait out a
    // launcher that does not answer.
    glib::Object<GCancellable> cancel{g_cancellable_new()};
    // Stays empty when the environment gave an address, so there are then no subscriptions and no
    // calls.
    Connection bus;
    std::string given; // AT_SPI_BUS_ADDRESS as it was at the start
    std::vector<guint> subscriptions;

    // The subscriptions carry a raw pointer to the status, so they end here, before the connection
    // is let go.
    ~Reader() {
        for (guint id : subscriptions)
            g_dbus_connection_signal_unsubscribe(bus.get(), id);
    }
};

std::shared_ptr<AccessibilityBusStatus> AccessibilityBusStatus::session() {
    static const auto shared = std::make_shared<AccessibilityBusStatus>();
    return shared;
}

AccessibilityBusStatus::AccessibilityBusStatus()
    : reader(std::make_unique<Reader>()), worker(std::make_unique<GLibWorker>()) {
    // Read on the constructing thread, so the environment counts as it is now, not when the worker
    // gets to the task. An empty variable counts as unset.
    std::string given;
    if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address)
        given = address;
    worker->post([this, given = std::move(given)] {
        reader->given = given;
        if (given.empty())
            reader->bus = ownSessionBus();
        if (reader->bus) {
            const auto again = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                  GVariant*,
                                  gpointer self) { static_cast<AccessibilityBusStatus*>(self)->read(); };
            // Subscribed before the first read, so no change falls between the two.
            reader->subscriptions.push_back(g_dbus_connection_signal_subscribe(
                reader->bus.get(), launcher, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                launcherPath, "org.a11y.Status", G_DBUS_SIGNAL_FLAGS_NONE, again, this, nullptr));
            // A launcher that starts, stops or restarts may have another address, and its going
            // sends no PropertiesChanged.
            reader->subscriptions.push_back(g_dbus_connection_signal_subscribe(
                reader->bus.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                "/org/freedesktop/DBus", launcher, G_DBUS_SIGNAL_FLAGS_NONE, again, this, nullptr));
        }
        read();
    });
}

AccessibilityBusStatus::~AccessibilityBusStatus() {
    // Cancelled first: stopping the worker before that could wait up to replyBoundMs for each call
    // still unanswered.
    g_cancellable_cancel(reader->cancel.get());
    worker->stop([this] { reader.reset(); });
}

void AccessibilityBusStatus::read() {
    publish(fetch());
}

AccessibilityBusStatus::State AccessibilityBusStatus::fetch() {
    State next;
    // Set even if nothing answers below: a failed read also counts as finished, so the first
    // waiters are not left to their time limit.
    next.known = true;
    if (!reader->given.empty()) {
        next.reachable = next.enabled = true;
        next.address = reader->given;
    } else if (reader->bus) {
        // Asked apart from the address, so one can fail without the other: `enabled` may be true
        // while `reachable` is false.
        const Variant enabled =
            call(reader->bus.get(), reader->cancel.get(), "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), "(v)");
        if (enabled) {
            // The reply (v) is unwrapped twice: child 0 is the variant, and its content is the
            // boolean.
            Variant inner(g_variant_get_child_value(enabled.get(), 0));
            Variant value(g_variant_get_variant(inner.get()));
            next.enabled = g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
                           g_variant_get_boolean(value.get());
        }
        if (const Variant address =
                call(reader->bus.get(), reader->cancel.get(), launcher, "GetAddress", nullptr, "(s)")) {
            const gchar* text = nullptr;
            // "&s" lends a pointer into `address`, so the text is copied while that reply is
            // alive.
            g_variant_get(address.get(), "(&s)", &text);
            next.address = text ? text : "";
            next.reachable = !next.address.empty();
        }
    }
    return next;
}

// Handlers are gathered under the lock but called after it, so they can call state or drop their
// token without deadlock. The shared pointers keep a handler alive meanwhile; one whose token is
// dropped just then may still run once.
void AccessibilityBusStatus::publish(State next) {
    std::vector<std::shared_ptr<Handler>> toCall;
    State now;
    {
        std::lock_guard lock(mutex);
        next.reads = current.reads + 1;
        State before = current;
        // Evens out the counter so that only real changes count: going from read 4 to 5 with the
        // rest equal wakes waiters but calls no handler.
        before.reads = next.reads;
        if (!(before == next))
            for (const auto& [id, handler] : handlers)
                toCall.push_back(handler);
        current = std::move(next);
        now = current;
    }
    changed.notify_all();
    for (const auto& handler : toCall)
        (*handler)(now);
}

AccessibilityBusStatus::State AccessibilityBusStatus::state() const {
    std::lock_guard lock(mutex);
    return current;
}

// With `after` 0 this waits for the first read; with the `reads` of an earlier state, for the next
// one. When time runs out the state is returned as it stands, perhaps not yet known.
AccessibilityBusStatus::State AccessibilityBusStatus::waitForRead(std::uint64_t after,
                                                                  std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, bound, [&] { return current.reads > after; });
    return current;
}

std::shared_ptr<void> AccessibilityBusStatus::watch(Handler handler) {
    std::lock_guard lock(mutex);
    const std::uint64_t id = nextHandler++;
    handlers.emplace(id, std::make_shared<Handler>(std::move(handler)));
    // The token holds a null pointer and tests false even while active; only its deleter matters,
    // which runs all the same.
    return std::shared_ptr<void>(nullptr, [this, id](void*) {
        std::lock_guard held(mutex);
        handlers.erase(id);
    });
}

void AccessibilityBusStatus::setEnabled(bool enabled, Handler done) {
    worker->post([this, enabled, done = std::move(done)] {
        if (reader->bus)
            call(reader->bus.get(), reader->cancel.get(), "org.freedesktop.DBus.Properties", "Set",
                 g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(enabled)),
                 "()");
        // Told before the waiters are, so nothing it does outlives them.
        State next = fetch();
        if (done)
            done(next);
        publish(std::move(next));
    });
}

void AccessibilityBusStatus::keepQtFromAsking() {
    // The final 0 leaves a value already in the environment as it is.
    setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 0);
}

} // namespace kestrio
