#include "Kestrio/Platform/Linux/AtspiCache.h"

#include "Kestrio/Platform/Linux/AtspiCalls.h"
#include "Kestrio/Platform/Linux/AtspiKept.h"
#include "Kestrio/Platform/Linux/AtspiReplies.h"
#include "Kestrio/Platform/Linux/GLib.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrio::atspi {

using glib::Variant;

namespace {

// One object of the cache's GetItems reply, in either shape of it.
struct Item {
    ObjectRef self;
    ObjectRef parent;
    gint32 index = -1;
    gint32 childCount = -1;                         // the current shape
    std::optional<std::vector<ObjectRef>> children; // the older shape
    unsigned interfaces = 0;
    std::string name;
    AtspiRole role = ATSPI_ROLE_INVALID;
    std::string description;
    std::uint64_t states = 0;
};

constexpr std::string_view currentShape = "a((so)(so)(so)iiassusau)";
constexpr std::string_view olderShape = "a((so)(so)(so)a(so)assusau)";

template <class T>
T basicAt(DBusMessageIter* iter) {
    T value{};
    dbus_message_iter_get_basic(iter, &value);
    dbus_message_iter_next(iter);
    return value;
}

ObjectRef referenceAt(DBusMessageIter* iter) {
    DBusMessageIter pair;
    dbus_message_iter_recurse(iter, &pair);
    const char* name = basicAt<const char*>(&pair);
    const char* path = basicAt<const char*>(&pair);
    dbus_message_iter_next(iter);
    return ObjectRef{name, path};
}

// As `references`: without null objects, at most maxChildren.
std::vector<ObjectRef> referencesAt(DBusMessageIter* iter) {
    DBusMessageIter list;
    dbus_message_iter_recurse(iter, &list);
    std::vector<ObjectRef> refs;
    while (refs.size() < maxChildren && dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRUCT)
        if (auto ref = referenceAt(&list); ref.path != nullPath && !ref.bus.empty())
            refs.push_back(std::move(ref));
    dbus_message_iter_next(iter);
    return refs;
}

// As `interfaceBits`.
unsigned interfacesAt(DBusMessageIter* iter) {
    DBusMessageIter list;
    dbus_message_iter_recurse(iter, &list);
    unsigned bits = 0;
    while (dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRING) {
        const std::string_view name = basicAt<const char*>(&list);
        if (name == actionInterface)
            bits |= actionBit;
        else if (name == componentInterface)
            bits |= componentBit;
    }
    dbus_message_iter_next(iter);
    return bits;
}

// As `stateBits`.
std::uint64_t statesAt(DBusMessageIter* iter) {
    DBusMessageIter list;
    dbus_message_iter_recurse(iter, &list);
    std::uint64_t bits = 0;
    for (int word = 0; word < 2 && dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_UINT32; ++word)
        bits |= static_cast<std::uint64_t>(basicAt<dbus_uint32_t>(&list)) << (32 * word);
    dbus_message_iter_next(iter);
    return bits;
}

// The reply's objects, read straight from the message: a GTK 3 window has hundreds. Nothing when
// the reply has neither shape.
std::optional<std::vector<Item>> itemsOf(DBusMessage* reply, bool& current,
                                         std::chrono::steady_clock::time_point deadline) {
    const char* signature = reply ? dbus_message_get_signature(reply) : nullptr;
    current = signature && signature == currentShape;
    if (!signature || (!current && signature != olderShape))
        return std::nullopt;
    DBusMessageIter top;
    if (!dbus_message_iter_init(reply, &top))
        return std::nullopt;
    DBusMessageIter array;
    dbus_message_iter_recurse(&top, &array);
    std::vector<Item> items;
    for (; dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&array)) {
        // A big tree takes a while to take apart: past the deadline, what is read stands.
        if (items.size() % 1024 == 1023 && std::chrono::steady_clock::now() >= deadline)
            break;
        DBusMessageIter field;
        dbus_message_iter_recurse(&array, &field);
        Item& item = items.emplace_back();
        item.self = referenceAt(&field);
        referenceAt(&field); // the application
        item.parent = referenceAt(&field);
        if (current) {
            item.index = basicAt<dbus_int32_t>(&field);
            item.childCount = basicAt<dbus_int32_t>(&field);
        } else {
            item.children = referencesAt(&field);
        }
        item.interfaces = interfacesAt(&field);
        item.name = basicAt<const char*>(&field);
        item.role = static_cast<AtspiRole>(basicAt<dbus_uint32_t>(&field));
        item.description = basicAt<const char*>(&field);
        item.states = statesAt(&field);
    }
    return items;
}

} // namespace

void loadApplication(Snapshot& snapshot, const std::string& app) {
    Bus& bus = *snapshot.bus;
    std::optional<std::vector<Item>> items;
    bool current = false;
    bool qt = false;
    bool gtk4 = false;
    bool gtk3 = false;
    // The windows and the cache stand for the whole walk, so they may take longer than one
    // question, but a third of what is left at most: a big page takes longer to send whole than
    // its shown part takes to walk level by level, which then goes on with the rest.
    const auto deadline = snapshot.deadline.load();
    int patience = -1;
    if (deadline != std::chrono::steady_clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        patience = static_cast<int>(std::max<long long>(left.count() / 3, 1));
    }
    {
        Calls calls(bus);
        calls.until(deadline, patience);
        // A GTK app registers its cache a moment after it joins the bus: its toolkit decides.
        calls.property(
            ObjectRef{app, rootPath}, "ToolkitName", "s",
            [&](GVariant* name) {
                if (!name)
                    return;
                const std::string_view toolkit = g_variant_get_string(name, nullptr);
                qt = toolkit == "Qt";
                gtk4 = toolkit == "GTK"; // GTK 3's bridge says "gtk"
                gtk3 = toolkit == "gtk";
            },
            "org.a11y.atspi.Application");
        // The app's windows, which every read asks for first, in the same round.
        calls.call(app, rootPath, accessibleInterface, "GetChildren", nullptr, "(a(so))",
                   [&](GVariant* reply) {
                       if (!reply)
                           return;
                       Variant list(g_variant_get_child_value(reply, 0));
                       auto windows = references(list.get());
                       std::lock_guard lock(snapshot.mutex);
                       snapshot.facts[ObjectRef{app, rootPath}.key()].children = std::move(windows);
                   });
    }
    {
        // Asked once the windows are in: the whole tree can take a while to send (a long page),
        // and an app sends the replies it has made only after it.
        Calls calls(bus);
        calls.until(deadline, patience);
        // Either shape: the item's shape changed between versions of the bridge.
        calls.callRaw(app, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", "GetItems",
                      [&](DBusMessage* reply) { items = itemsOf(reply, current, deadline); });
    }
    {
        std::lock_guard lock(snapshot.mutex);
        snapshot.atk = !qt;
        snapshot.visibleShows = gtk4;
    }
    if (!items)
        return;
    // The current shape gives each object's parent and its place there. GTK 4 keeps its own
    // tree, whose places are its children lists; ATK's places need not agree with what the
    // parent answers as its children (GTK 3 puts a header bar's window buttons in a box of their
    // own): there those lists are asked as usual.
    const bool places = current && gtk4;
    struct Place {
        std::string parent;
        gint32 index;
        ObjectRef ref;
    };
    std::vector<Place> placed;
    std::unordered_map<std::string, gint32> childCounts;
    std::lock_guard lock(snapshot.mutex);
    for (auto& item : *items) {
        Facts& facts = snapshot.facts[item.self.key()];
        facts.role = item.role;
        facts.name = std::move(item.name);
        facts.description = std::move(item.description);
        facts.interfaces = item.interfaces;
        facts.states = item.states;
        const bool manages = (item.states >> ATSPI_STATE_MANAGES_DESCENDANTS & 1u) != 0;
        if (places) {
            placed.push_back(Place{item.parent.key(), item.index, item.self});
            if (!manages)
                childCounts[item.self.key()] = item.childCount;
        } else if (!current && !manages) {
            facts.children = std::move(*item.children);
        } else if (current && !manages) {
            // ATK's count is the one its GetChildren answers by, unlike the places: a node
            // without children (most of them, the controls) needs no question about them.
            if (gtk3)
                facts.cachedChildCount = item.childCount;
            if (item.childCount == 0)
                facts.children = std::vector<ObjectRef>{};
        }
    }
    std::unordered_map<std::string, std::vector<std::pair<gint32, ObjectRef>>> byParent;
    for (auto& place : placed)
        byParent[place.parent].emplace_back(place.index, std::move(place.ref));
    for (const auto& [parent, count] : childCounts) {
        auto& list = byParent[parent];
        if (list.size() != static_cast<std::size_t>(std::max(count, 0)))
            continue; // not all in the cache
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<ObjectRef> children;
        for (auto& [index, child] : list)
            children.push_back(child);
        snapshot.facts[parent].children = std::move(children);
    }
    // What objects answered in earlier reads: parents' children unless the app said since that
    // they changed or the cache now counts otherwise (a cell is not in the cache).
    snapshot.keeps = gtk3 && current && bus.kept;
    if (snapshot.keeps) {
        for (const auto& [path, bits] : bus.kept->interfacesOf(app))
            if (auto& slot = snapshot.facts[ObjectRef{app, path}.key()].interfaces; !slot)
                slot = bits;
        const auto cells = bus.kept->cellsOf(app);
        for (const auto& path : cells)
            if (auto& facts = snapshot.facts[ObjectRef{app, path}.key()];
                !facts.role && !facts.cachedChildCount)
                facts.role = ATSPI_ROLE_TABLE_CELL;
        for (auto& [path, children] : bus.kept->childrenOf(app)) {
            auto& facts = snapshot.facts[ObjectRef{app, path}.key()];
            const bool counted = facts.cachedChildCount
                                     ? static_cast<std::size_t>(*facts.cachedChildCount) == children.size()
                                     : cells.contains(path);
            if (counted && !facts.children)
                facts.children = std::move(children);
            else
                bus.kept->drop(app, path);
        }
    }
    std::vector<std::pair<std::string, AtspiRole>> parentRoles;
    for (const auto& [key, facts] : snapshot.facts)
        if (const auto* children = known(facts.children))
            if (const auto* role = known(facts.role))
                for (const auto& child : *children)
                    parentRoles.emplace_back(child.key(), *role);
    for (const auto& [child, role] : parentRoles)
        if (auto& slot = snapshot.facts[child].parentRole; !slot)
            slot = role;
}

} // namespace kestrio::atspi
