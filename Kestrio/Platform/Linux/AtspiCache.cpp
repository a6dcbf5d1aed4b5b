#include "Kestrio/Platform/Linux/AtspiCache.h"

#include "Kestrio/Platform/Linux/AtspiCalls.h"
#include "Kestrio/Platform/Linux/AtspiReplies.h"
#include "Kestrio/Platform/Linux/GLib.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrio::atspi {

using glib::Variant;

void loadApplication(Snapshot& snapshot, const std::string& app) {
    Bus& bus = *snapshot.bus;
    Variant items;
    bool qt = false;
    bool gtk4 = false;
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
        // No reply type: the item's shape changed between versions of the bridge.
        calls.call(app, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", "GetItems", nullptr, "r",
                   [&](GVariant* reply) {
                       if (reply && g_variant_n_children(reply) == 1)
                           items.reset(g_variant_get_child_value(reply, 0));
                   });
    }
    {
        std::lock_guard lock(snapshot.mutex);
        snapshot.atk = !qt;
        snapshot.visibleShows = gtk4;
    }
    const bool current =
        items && g_variant_is_of_type(items.get(), G_VARIANT_TYPE("a((so)(so)(so)iiassusau)"));
    const bool older =
        items && g_variant_is_of_type(items.get(), G_VARIANT_TYPE("a((so)(so)(so)a(so)assusau)"));
    if (!current && !older)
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
    GVariantIter iter;
    g_variant_iter_init(&iter, items.get());
    std::size_t parsed = 0;
    while (Variant item{g_variant_iter_next_value(&iter)}) {
        // A big tree takes a while to take apart: past the deadline, what is parsed stands.
        if (++parsed % 1024 == 0 && std::chrono::steady_clock::now() >= deadline)
            break;
        Variant self(g_variant_get_child_value(item.get(), 0));
        const ObjectRef ref = referenceOf(self.get());
        const std::size_t tail = current ? 5 : 4; // the interfaces' position
        Variant interfaces(g_variant_get_child_value(item.get(), tail));
        Variant name(g_variant_get_child_value(item.get(), tail + 1));
        Variant role(g_variant_get_child_value(item.get(), tail + 2));
        Variant description(g_variant_get_child_value(item.get(), tail + 3));
        Variant states(g_variant_get_child_value(item.get(), tail + 4));
        Facts& facts = snapshot.facts[ref.key()];
        facts.role = static_cast<AtspiRole>(g_variant_get_uint32(role.get()));
        facts.name = std::string(g_variant_get_string(name.get(), nullptr));
        facts.description = std::string(g_variant_get_string(description.get(), nullptr));
        facts.interfaces = interfaceBits(interfaces.get());
        const std::uint64_t bits = stateBits(states.get());
        facts.states = bits;
        const bool manages = (bits >> ATSPI_STATE_MANAGES_DESCENDANTS & 1u) != 0;
        if (places) {
            Variant parent(g_variant_get_child_value(item.get(), 2));
            Variant index(g_variant_get_child_value(item.get(), 3));
            Variant children(g_variant_get_child_value(item.get(), 4));
            placed.push_back(Place{referenceOf(parent.get()).key(), g_variant_get_int32(index.get()), ref});
            if (!manages)
                childCounts[ref.key()] = g_variant_get_int32(children.get());
        } else if (!current && !manages) {
            Variant children(g_variant_get_child_value(item.get(), 3));
            facts.children = references(children.get());
        } else if (current && !manages) {
            // ATK's count is the one its GetChildren answers by, unlike the places: a node
            // without children (most of them, the controls) needs no question about them.
            Variant children(g_variant_get_child_value(item.get(), 4));
            if (g_variant_get_int32(children.get()) == 0)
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
