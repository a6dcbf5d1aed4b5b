#include "Kestrio/Platform/Linux/AtspiKept.h"

#include "Kestrio/Platform/Linux/GLib.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace kestrio::atspi {

namespace {

using glib::Variant;

constexpr const char* eventInterface = "org.a11y.atspi.Event.Object";

// Runs on GDBus's worker thread, for every message in the order received.
GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_SIGNAL) {
        const char* interface = g_dbus_message_get_interface(message);
        const char* member = g_dbus_message_get_member(message);
        const char* sender = g_dbus_message_get_sender(message);
        const char* path = g_dbus_message_get_path(message);
        if (interface && member && sender && path && std::string_view(interface) == eventInterface &&
            std::string_view(member) == "ChildrenChanged") {
            try {
                (*static_cast<std::shared_ptr<KeptChildren>*>(data))->changed(sender, path);
            } catch (...) {
                // Only allocation can throw; the list is dropped below all the same.
            }
        }
    }
    return message;
}

bool callSync(GDBusConnection* connection, const char* destination, const char* path, const char* interface,
              const char* method, GVariant* parameters) {
    GError* raw = nullptr;
    Variant reply(g_dbus_connection_call_sync(connection, destination, path, interface, method, parameters,
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &raw));
    const glib::Error error(raw);
    return reply != nullptr;
}

} // namespace

std::uint64_t KeptChildren::generation(const std::string& app) const {
    std::lock_guard lock(mutex);
    const auto found = apps.find(app);
    return found == apps.end() ? 0 : found->second.generation;
}

void KeptChildren::keep(const std::string& app, const std::string& path,
                        const std::vector<ObjectRef>& children, std::uint64_t askedAt) {
    std::lock_guard lock(mutex);
    auto& kept = apps[app];
    if (kept.generation != askedAt) {
        return;
    }
    if (kept.lists.size() >= maxLists && !kept.lists.contains(path))
        kept.lists.clear();
    kept.lists[path] = children;
}

std::unordered_map<std::string, std::vector<ObjectRef>> KeptChildren::of(const std::string& app) const {
    std::lock_guard lock(mutex);
    const auto found = apps.find(app);
    return found == apps.end() ? std::unordered_map<std::string, std::vector<ObjectRef>>{}
                               : found->second.lists;
}

void KeptChildren::drop(const std::string& app, const std::string& path) {
    std::lock_guard lock(mutex);
    if (const auto found = apps.find(app); found != apps.end())
        found->second.lists.erase(path);
}

void KeptChildren::changed(const std::string& app, const std::string& path) {
    std::lock_guard lock(mutex);
    auto& kept = apps[app];
    kept.generation = ++signals;
    kept.lists.erase(path);
}

void KeptChildren::retain(const std::vector<std::string>& live) {
    std::lock_guard lock(mutex);
    std::erase_if(apps, [&](const auto& entry) {
        return std::find(live.begin(), live.end(), entry.first) == live.end();
    });
}

void KeptChildren::watch(GDBusConnection* connection, std::shared_ptr<KeptChildren> kept) {
    // The filter's copy is freed with the connection, once its worker no longer runs filters.
    g_dbus_connection_add_filter(
        connection, &filter, new std::shared_ptr<KeptChildren>(std::move(kept)),
        [](gpointer data) { delete static_cast<std::shared_ptr<KeptChildren>*>(data); });
}

bool watchChildren(GDBusConnection* connection) {
    // The bus delivers the signals once asked for them; ATK's bridge sends them once a client
    // registers for the event, which the registry tells the apps before it answers.
    const std::string rule =
        std::string("type='signal',interface='") + eventInterface + "',member='ChildrenChanged'";
    return callSync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "AddMatch", g_variant_new("(s)", rule.c_str())) &&
           callSync(connection, "org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                    "org.a11y.atspi.Registry", "RegisterEvent",
                    g_variant_new("(s)", "object:children-changed"));
}

} // namespace kestrio::atspi
