#include "Kestrio/Platform/Linux/AtspiCalls.h"

#include "Kestrio/Platform/Linux/AccessibilityBusStatus.h"
#include "Kestrio/Platform/Linux/AtspiKept.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

namespace kestrio::atspi {

namespace {

using glib::Variant;

// ATK's bridge keeps no cache, and answers no Cache.GetItems, until a client listens for an
// event: one listener, for an event toolkits hardly send, makes every ATK app (GTK 3,
// Chromium) keep its tree ready to be taken in one call. The registry drops it with this
// connection.
void listen(DBusConnection* connection) {
    callSync(connection, "org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
             "RegisterEvent", "document:reload");
}

} // namespace

bool callSync(DBusConnection* connection, const char* destination, const char* path, const char* interface,
              const char* method, const char* argument) {
    DBusMessage* message = dbus_message_new_method_call(destination, path, interface, method);
    if (!message)
        return false;
    DBusMessage* reply = nullptr;
    if (dbus_message_append_args(message, DBUS_TYPE_STRING, &argument, DBUS_TYPE_INVALID)) {
        DBusError error;
        dbus_error_init(&error);
        reply = dbus_connection_send_with_reply_and_block(connection, message, 2000, &error);
        dbus_error_free(&error);
    }
    dbus_message_unref(message);
    if (!reply)
        return false;
    dbus_message_unref(reply);
    return true;
}

DBusConnection* Bus::get() {
    std::call_once(connecting, [this] {
        if (address.empty())
            address = AccessibilityBusStatus::session()->waitForRead(0, firstReadBound).address;
        if (address.empty())
            return;
        // The threads that read share the connection.
        if (!dbus_threads_init_default())
            return;
        DBusError error;
        dbus_error_init(&error);
        std::unique_ptr<DBusConnection, ConnectionClose> opened(
            dbus_connection_open_private(address.c_str(), &error));
        if (opened && !dbus_bus_register(opened.get(), &error))
            opened.reset();
        dbus_error_free(&error);
        if (!opened)
            return;
        dbus_connection_set_exit_on_disconnect(opened.get(), FALSE);
        connection = std::move(opened);
    });
    return connection.get();
}

void Bus::listenForReads() {
    std::call_once(listening, [this] {
        DBusConnection* opened = get();
        if (!opened)
            return;
        listen(opened);
        auto watching = std::make_shared<KeptAnswers>();
        if (KeptAnswers::watch(opened, watching.get()))
            kept = std::move(watching);
    });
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

namespace {

// The value at `iter` as a new floating GVariant; null for a kind GVariant has no match for.
GVariant* valueAt(DBusMessageIter* iter);

// The values from `iter` on, until its end.
std::vector<GVariant*> valuesFrom(DBusMessageIter* iter, bool& failed) {
    std::vector<GVariant*> values;
    for (; dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_INVALID; dbus_message_iter_next(iter)) {
        GVariant* value = valueAt(iter);
        if (!value) {
            failed = true;
            break;
        }
        values.push_back(g_variant_ref_sink(value));
    }
    return values;
}

GVariant* tupleOf(std::vector<GVariant*>& values, bool failed) {
    GVariant* tuple = failed ? nullptr : g_variant_new_tuple(values.data(), values.size());
    for (GVariant* value : values)
        g_variant_unref(value);
    return tuple;
}

template <class T>
T basic(DBusMessageIter* iter) {
    T value{};
    dbus_message_iter_get_basic(iter, &value);
    return value;
}

GVariant* valueAt(DBusMessageIter* iter) {
    switch (dbus_message_iter_get_arg_type(iter)) {
    case DBUS_TYPE_STRING:
        return g_variant_new_string(basic<const char*>(iter));
    case DBUS_TYPE_OBJECT_PATH:
        return g_variant_new_object_path(basic<const char*>(iter));
    case DBUS_TYPE_SIGNATURE:
        return g_variant_new_signature(basic<const char*>(iter));
    case DBUS_TYPE_BOOLEAN:
        return g_variant_new_boolean(basic<dbus_bool_t>(iter) != 0);
    case DBUS_TYPE_BYTE:
        return g_variant_new_byte(basic<unsigned char>(iter));
    case DBUS_TYPE_INT16:
        return g_variant_new_int16(basic<dbus_int16_t>(iter));
    case DBUS_TYPE_UINT16:
        return g_variant_new_uint16(basic<dbus_uint16_t>(iter));
    case DBUS_TYPE_INT32:
        return g_variant_new_int32(basic<dbus_int32_t>(iter));
    case DBUS_TYPE_UINT32:
        return g_variant_new_uint32(basic<dbus_uint32_t>(iter));
    case DBUS_TYPE_INT64:
        return g_variant_new_int64(basic<dbus_int64_t>(iter));
    case DBUS_TYPE_UINT64:
        return g_variant_new_uint64(basic<dbus_uint64_t>(iter));
    case DBUS_TYPE_DOUBLE:
        return g_variant_new_double(basic<double>(iter));
    case DBUS_TYPE_VARIANT: {
        DBusMessageIter inner;
        dbus_message_iter_recurse(iter, &inner);
        GVariant* value = valueAt(&inner);
        return value ? g_variant_new_variant(value) : nullptr;
    }
    case DBUS_TYPE_STRUCT: {
        DBusMessageIter inner;
        dbus_message_iter_recurse(iter, &inner);
        bool failed = false;
        auto values = valuesFrom(&inner, failed);
        return tupleOf(values, failed);
    }
    case DBUS_TYPE_DICT_ENTRY: {
        DBusMessageIter inner;
        dbus_message_iter_recurse(iter, &inner);
        bool failed = false;
        auto values = valuesFrom(&inner, failed);
        GVariant* entry =
            !failed && values.size() == 2 ? g_variant_new_dict_entry(values[0], values[1]) : nullptr;
        for (GVariant* value : values)
            g_variant_unref(value);
        return entry;
    }
    case DBUS_TYPE_ARRAY: {
        char* signature = dbus_message_iter_get_signature(iter);
        if (!signature)
            return nullptr;
        const bool valid = g_variant_type_string_is_valid(signature);
        GVariantBuilder builder;
        if (valid)
            g_variant_builder_init(&builder, G_VARIANT_TYPE(signature));
        dbus_free(signature);
        if (!valid)
            return nullptr;
        DBusMessageIter inner;
        dbus_message_iter_recurse(iter, &inner);
        for (; dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_INVALID; dbus_message_iter_next(&inner)) {
            GVariant* value = valueAt(&inner);
            if (!value) {
                g_variant_builder_clear(&builder);
                return nullptr;
            }
            g_variant_builder_add_value(&builder, value);
        }
        return g_variant_builder_end(&builder);
    }
    default:
        return nullptr; // file descriptors: no AT-SPI answer holds one
    }
}

} // namespace

Variant replyBody(DBusMessage* reply, const char* type) {
    if (!reply || dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN)
        return {};
    DBusMessageIter iter;
    std::vector<GVariant*> values;
    bool failed = false;
    if (dbus_message_iter_init(reply, &iter))
        values = valuesFrom(&iter, failed);
    Variant body(tupleOf(values, failed));
    if (body)
        g_variant_ref_sink(body.get());
    if (!body || !g_variant_is_of_type(body.get(), G_VARIANT_TYPE(type)))
        return {};
    return body;
}

DBusMessage* methodCall(const char* destination, const char* path, const char* interface, const char* method,
                        GVariant* parameters) {
    const Variant arguments(parameters ? g_variant_ref_sink(parameters) : nullptr);
    DBusMessage* message = dbus_message_new_method_call(destination, path, interface, method);
    if (!message)
        return nullptr;
    dbus_message_set_auto_start(message, FALSE);
    if (!arguments)
        return message;
    DBusMessageIter iter;
    dbus_message_iter_init_append(message, &iter);
    const gsize count = g_variant_is_container(arguments.get()) ? g_variant_n_children(arguments.get()) : 0;
    bool appended = g_variant_is_of_type(arguments.get(), G_VARIANT_TYPE_TUPLE);
    for (gsize i = 0; i < count && appended; ++i) {
        const Variant argument(g_variant_get_child_value(arguments.get(), i));
        GVariant* value = argument.get();
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
            const char* text = g_variant_get_string(value, nullptr);
            appended = dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &text);
        } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) {
            const dbus_int32_t number = g_variant_get_int32(value);
            appended = dbus_message_iter_append_basic(&iter, DBUS_TYPE_INT32, &number);
        } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
            const dbus_uint32_t number = g_variant_get_uint32(value);
            appended = dbus_message_iter_append_basic(&iter, DBUS_TYPE_UINT32, &number);
        } else {
            appended = false;
        }
    }
    if (!appended) {
        dbus_message_unref(message);
        return nullptr;
    }
    return message;
}

Calls::~Calls() {
    wait();
}

void Calls::call(const std::string& destination, const std::string& path, const char* interface,
                 const char* method, GVariant* parameters, const char* replyType, Reply reply) {
    send(destination, path, interface, method, parameters, replyType, std::move(reply), method);
}

void Calls::callRaw(const std::string& destination, const std::string& path, const char* interface,
                    const char* method, RawReply reply) {
    send(destination, path, interface, method, nullptr, "r", {}, method, std::move(reply));
}

void Calls::send(const std::string& destination, const std::string& path, const char* interface,
                 const char* method, GVariant* parameters, const char* replyType, Reply reply,
                 const char* counted, RawReply raw) {
    DBusConnection* connection = bus.get();
    const int timeout = timeoutMs();
    DBusMessage* message =
        methodCall(destination.c_str(), path.c_str(), interface, method, parameters); // takes `parameters`
    DBusPendingCall* call = nullptr;
    if (message && connection && timeout > 0)
        dbus_connection_send_with_reply(connection, message, &call, timeout);
    if (message)
        dbus_message_unref(message);
    if (!call) {
        if (raw)
            raw(nullptr);
        else
            reply(nullptr);
        return;
    }
    bus.count(counted);
    pending.push_back(Pending{call, replyType, std::move(reply), std::move(raw)});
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
    if (pending.empty())
        return;
    ++bus.waits;
    while (!pending.empty()) {
        Pending next = std::move(pending.front());
        pending.pop_front();
        dbus_pending_call_block(next.call); // ends with an error reply when it times out
        DBusMessage* reply = dbus_pending_call_steal_reply(next.call);
        dbus_pending_call_unref(next.call);
        try {
            if (next.raw)
                next.raw(reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN ? reply
                                                                                                  : nullptr);
            else
                next.reply(replyBody(reply, next.replyType).get());
        } catch (...) {
            // Only allocation can throw here; the fact stays unfetched and its call fails later.
        }
        if (reply)
            dbus_message_unref(reply);
    }
    // The signals read with the replies go to the connection's filter, in the order they came.
    if (DBusConnection* connection = bus.connection.get())
        while (dbus_connection_dispatch(connection) == DBUS_DISPATCH_DATA_REMAINS) {
        }
}

} // namespace kestrio::atspi
