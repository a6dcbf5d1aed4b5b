#pragma once
// What a GTK 3 app's objects answered, kept from one read to the next: of the objects its cache
// leaves out, their interfaces (those of their type; a path is never given to another object)
// and which are table cells (GTK 3 gives a cell its role once, as it makes it, and its children,
// one per renderer of its column); parents' children lists. GTK 3's cache does not list a parent's
// children in the order the parent answers them (see loadApplication), so each parent is asked;
// its answer stays true until the app signals ChildrenChanged on it. The bus delivers that signal
// before any later reply of the app, and the connection's filter sees it once the replies read
// with it are handled. A kept list is used only where the cache still counts as many children.

#include "Kestrio/Platform/Linux/AtspiCalls.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kestrio::atspi {

class KeptAnswers {
public:
    // The app's ChildrenChanged signals seen so far: an answer asked before a later signal of its
    // app is not kept, since the filter may have seen the signal before the answer is stored.
    std::uint64_t generation(const std::string& app) const;
    // Keeps `children` of the app's object at `path` if no signal of the app came since `askedAt`.
    void keepChildren(const std::string& app, const std::string& path, const std::vector<ObjectRef>& children,
                      std::uint64_t askedAt);
    // The app's kept lists by object path.
    std::unordered_map<std::string, std::vector<ObjectRef>> childrenOf(const std::string& app) const;
    void drop(const std::string& app, const std::string& path);

    void keepInterfaces(const std::string& app, const std::string& path, unsigned bits);
    // The app's kept interface bits by object path.
    std::unordered_map<std::string, unsigned> interfacesOf(const std::string& app) const;
    void keepCell(const std::string& app, const std::string& path);
    // The paths of the app's kept table cells.
    std::unordered_set<std::string> cellsOf(const std::string& app) const;
    // The app's object at `path` has other children now (from the connection's filter).
    void changed(const std::string& app, const std::string& path);
    // Forgets the apps that are no longer on the bus.
    void retain(const std::vector<std::string>& live);

    // Has `kept` see the apps' ChildrenChanged signals on `connection`, which is closed before
    // `kept` goes; asks the bus for them and the apps (through the registry) to send them.
    // False, and nothing watched, when either fails.
    static bool watch(DBusConnection* connection, KeptAnswers* kept);

    static constexpr std::size_t maxLists = 20000; // per app, and as many interfaces and cells

private:
    struct App {
        std::uint64_t generation = 0;
        std::unordered_map<std::string, std::vector<ObjectRef>> lists;
        std::unordered_map<std::string, unsigned> interfaces;
        std::unordered_set<std::string> cells;
    };

    mutable std::mutex mutex;
    // Each signal gives its app a generation never given before, so an answer asked before it
    // never matches, also when the app was forgotten in between.
    std::uint64_t signals = 0;
    std::unordered_map<std::string, App> apps;
};

} // namespace kestrio::atspi
