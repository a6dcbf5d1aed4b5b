#include "Kestrio/Platform/Linux/AtspiKept.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace kestrio::atspi {

namespace {

constexpr const char* eventInterface = "org.a11y.atspi.Event.Object";

// Runs on the thread that dispatches, for every message in the order read.
DBusHandlerResult filter(DBusConnection*, DBusMessage* message, void* data) {
    if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_SIGNAL &&
        dbus_message_is_signal(message, eventInterface, "ChildrenChanged")) {
        const char* sender = dbus_message_get_sender(message);
        const char* path = dbus_message_get_path(message);
        if (sender && path) {
            try {
                static_cast<KeptAnswers*>(data)->changed(sender, path);
            } catch (...) {
                // Only allocation can throw; the kept list stands until the cache counts otherwise.
            }
        }
    }
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

// A table at its cap starts again rather than grow without end, as long as the app runs.
template <class Table>
void makeRoom(Table& table, const std::string& path) {
    if (table.size() >= KeptAnswers::maxLists && !table.contains(path))
        table.clear();
}

} // namespace

std::uint64_t KeptAnswers::generation(const std::string& app) const {
    std::lock_guard lock(mutex);
    const auto found = apps.find(app);
    return found == apps.end() ? 0 : found->second.generation;
}

void KeptAnswers::keepChildren(const std::string& app, const std::string& path,
                               const std::vector<ObjectRef>& children, std::uint64_t askedAt) {
    std::lock_guard lock(mutex);
    auto& kept = apps[app];
    if (kept.generation != askedAt)
        return;
    makeRoom(kept.lists, path);
    kept.lists[path] = children;
}

std::unordered_map<std::string, std::vector<ObjectRef>>
KeptAnswers::childrenOf(const std::string& app) const {
    std::lock_guard lock(mutex);
    const auto found = apps.find(app);
    return found == apps.end() ? std::unordered_map<std::string, std::vector<ObjectRef>>{}
                               : found->second.lists;
}

void KeptAnswers::drop(const std::string& app, const std::string& path) {
    std::lock_guard lock(mutex);
    if (const auto found = apps.find(app); found != apps.end())
        found->second.lists.erase(path);
}

void KeptAnswers::keepInterfaces(const std::string& app, const std::string& path, unsigned bits) {
    std::lock_guard lock(mutex);
    auto& kept = apps[app];
    makeRoom(kept.interfaces, path);
    kept.interfaces[path] = bits;
}

std::unordered_map<std::string, unsigned> KeptAnswers::interfacesOf(const std::string& app) const {
    std::lock_guard lock(mutex);
    const auto found = apps.find(app);
    return found == apps.end() ? std::unordered_map<std::string, unsigned>{} : found->second.interfaces;
}

void KeptAnswers::keepCell(const std::string& app, const std::string& path) {
    std::lock_guard lock(mutex);
    auto& kept = apps[app];
    makeRoom(kept.cells, path);
    kept.cells.insert(path);
}

std::unordered_set<std::string> KeptAnswers::cellsOf(const std::string& app) const {
    std::lock_guard lock(mutex);
    const auto found = apps.find(app);
    return found == apps.end() ? std::unordered_set<std::string>{} : found->second.cells;
}

void KeptAnswers::changed(const std::string& app, const std::string& path) {
    std::lock_guard lock(mutex);
    auto& kept = apps[app];
    kept.generation = ++signals;
    kept.lists.erase(path);
}

void KeptAnswers::retain(const std::vector<std::string>& live) {
    std::lock_guard lock(mutex);
    std::erase_if(apps, [&](const auto& entry) {
        return std::find(live.begin(), live.end(), entry.first) == live.end();
    });
}

bool KeptAnswers::watch(DBusConnection* connection, KeptAnswers* kept) {
    if (!dbus_connection_add_filter(connection, &filter, kept, nullptr))
        return false;
    // ATK's bridge sends the signals once a client registers for the event, which the registry
    // tells the apps before it answers.
    const std::string rule =
        std::string("type='signal',interface='") + eventInterface + "',member='ChildrenChanged'";
    if (callSync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "AddMatch", rule.c_str()) &&
        callSync(connection, "org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
                 "RegisterEvent", "object:children-changed"))
        return true;
    dbus_connection_remove_filter(connection, &filter, kept);
    return false;
}

} // namespace kestrio::atspi
