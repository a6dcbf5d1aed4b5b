#pragma once
// Small RAII pieces for GLib and GDBus: variants, errors, objects, main contexts and loops, and
// bus connections of our own.

#include <gio/gio.h>

#include <memory>

namespace kestrio::glib {

struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Object = std::unique_ptr<T, ObjectUnref>;

struct ContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
using MainContext = std::unique_ptr<GMainContext, ContextUnref>;

struct LoopUnref {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
using MainLoop = std::unique_ptr<GMainLoop, LoopUnref>;

// Closed at once: GDBus keeps an unreferenced connection open until its worker gets to it.
struct ConnectionClose {
    void operator()(GDBusConnection* connection) const {
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
};
using OwnConnection = std::unique_ptr<GDBusConnection, ConnectionClose>;

// A message bus connection of our own at `address`; null when there is none.
inline OwnConnection connect(const char* address) {
    GError* raw = nullptr;
    OwnConnection connection(g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    const Error error(raw);
    return connection;
}

} // namespace kestrio::glib
