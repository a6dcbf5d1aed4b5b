#include "Kestrio/Platform/Linux/AtspiCalls.h"

#include "Kestrio/Platform/Linux/AccessibilityBusStatus.h"

#include <algorithm>
#include <chrono>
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
        if (connection)
            listen(connection.get());
    });
    return connection.get();
}

Calls::~Calls() {
    wait();
    if (context)
        g_main_context_pop_thread_default(context.get());
}

void Calls::call(const std::string& destination, const std::string& path, const char* interface,
                 const char* method, GVariant* parameters, const char* replyType, Reply reply) {
    GDBusConnection* connection = bus.get();
    const int timeout = timeoutMs();
    if (!connection || timeout == 0) {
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
    ++bus.messages;
    g_dbus_connection_call(connection, destination.c_str(), path.c_str(), interface, method, parameters,
                           G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout, nullptr,
                           &Calls::done, new Pending{this, std::move(reply)});
}

int Calls::timeoutMs() const {
    const int bound = longest < 0 ? bus.timeoutMs.load() : longest;
    if (deadline == std::chrono::steady_clock::time_point::max())
        return bound;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(bound, left));
}

void Calls::call(const ObjectRef& object, const char* interface, const char* method, GVariant* parameters,
                 const char* replyType, Reply reply) {
    call(object.bus, object.path, interface, method, parameters, replyType, std::move(reply));
}

void Calls::property(const ObjectRef& object, const char* name, const char* type, Reply reply,
                     const char* interface) {
    call(object, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name), "(v)",
         [type, reply = std::move(reply)](GVariant* answer) {
             Variant inner(answer ? g_variant_get_child_value(answer, 0) : nullptr);
             Variant value(inner ? g_variant_get_variant(inner.get()) : nullptr);
             reply(value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE(type)) ? value.get() : nullptr);
         });
}

void Calls::wait() {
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
