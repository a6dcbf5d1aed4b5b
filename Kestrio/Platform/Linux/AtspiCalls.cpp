#include "Kestrio/Platform/Linux/AtspiCalls.h"

#include "Kestrio/Platform/Linux/AccessibilityBusStatus.h"
#include "Kestrio/Platform/Linux/AtspiKept.h"

#include <memory>
#include <utility>

namespace kestrio::atspi {

namespace {

using glib::Variant;

// ATK's bridge keeps no cache, and answers no Cache.GetItems, until a client listens for an
// event: one listener, for an event toolkits hardly send, makes every ATK app (GTK 3,
// Chromium) keep its tree ready to be taken in one call. The registry drops it with this
// connection.
void listen(GDBusConnection* connection) {
    g_dbus_connection_call(connection, "org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                           "org.a11y.atspi.Registry", "RegisterEvent",
                           g_variant_new("(s)", "document:reload"), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, nullptr, nullptr);
}

} // namespace

GDBusConnection* Bus::get() {
    std::call_once(connecting, [this] {
        if (address.empty())
            address = AccessibilityBusStatus::session()->waitForRead(0, firstReadBound).address;
        if (address.empty())
            return;
        connection = glib::connect(address.c_str());
        if (!connection)
            return;
        listen(connection.get());
        auto watching = std::make_shared<KeptChildren>();
        KeptChildren::watch(connection.get(), watching);
        if (watchChildren(connection.get()))
            kept = std::move(watching);
    });
    return connection.get();
}

std::map<std::string, std::uint64_t> Bus::messagesByMethod() const {
    std::lock_guard lock(countMutex);
    return byMethod;
}

void Bus::count(const char* method) {
    ++messages;
    std::lock_guard lock(countMutex);
    ++byMethod[method];
}

Calls::~Calls() {
    wait();
    if (context)
        g_main_context_pop_thread_default(context.get());
}

void Calls::call(const std::string& destination, const std::string& path, const char* interface,
                 const char* method, GVariant* parameters, const char* replyType, Reply reply) {
    send(destination, path, interface, method, parameters, replyType, std::move(reply), method);
}

void Calls::send(const std::string& destination, const std::string& path, const char* interface,
                 const char* method, GVariant* parameters, const char* replyType, Reply reply,
                 const char* counted) {
    GDBusConnection* connection = bus.get();
    if (!connection) {
        if (parameters)
            g_variant_unref(g_variant_ref_sink(parameters));
        reply(nullptr);
        return;
    }
    if (!context) {
        context.reset(g_main_context_new());
        g_main_context_push_thread_default(context.get());
    }
    ++pending;
    bus.count(counted);
    g_dbus_connection_call(connection, destination.c_str(), path.c_str(), interface, method, parameters,
                           G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START, bus.timeoutMs.load(),
                           nullptr, &Calls::done, new Pending{this, std::move(reply)});
}

void Calls::call(const ObjectRef& object, const char* interface, const char* method, GVariant* parameters,
                 const char* replyType, Reply reply) {
    call(object.bus, object.path, interface, method, parameters, replyType, std::move(reply));
}

void Calls::property(const ObjectRef& object, const char* name, const char* type, Reply reply,
                     const char* interface) {
    send(
        object.bus, object.path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", interface, name), "(v)",
        [type, reply = std::move(reply)](GVariant* answer) {
            Variant inner(answer ? g_variant_get_child_value(answer, 0) : nullptr);
            Variant value(inner ? g_variant_get_variant(inner.get()) : nullptr);
            reply(value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE(type)) ? value.get() : nullptr);
        },
        name);
}

void Calls::wait() {
    if (pending > 0)
        ++bus.waits;
    while (pending > 0)
        g_main_context_iteration(context.get(), TRUE);
}

void Calls::done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> call(static_cast<Pending*>(data));
    GError* raw = nullptr;
    Variant answer(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    const glib::Error error(raw);
    try {
        call->reply(answer.get());
    } catch (...) {
        // Only allocation can throw here; the fact stays unfetched and its call fails later.
    }
    --call->calls->pending;
}

} // namespace kestrio::atspi
