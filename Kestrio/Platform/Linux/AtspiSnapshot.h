#pragma once
// What the AT-SPI backend has fetched about another app's objects: the facts of each object,
// kept in one snapshot per application element, and the handles that point into it.

#include "Kestrio/Platform/Accessibility.h"
#include "Kestrio/Platform/Linux/AtspiCalls.h"
#include "Kestrio/Platform/Linux/AtspiRoles.h"

#include <atspi/atspi-constants.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrio::atspi {

// Each fact is unfetched (nullopt), failed (an error) or known.
template <class T>
using Slot = std::optional<AccessibilityResult<T>>;

template <class T>
const T* known(const Slot<T>& slot) {
    return slot ? std::get_if<T>(&*slot) : nullptr;
}

// What has been fetched about one object.
struct Facts {
    Slot<AtspiRole> role;
    Slot<std::uint64_t> states;
    Slot<std::string> name;
    Slot<std::string> description;
    Slot<AccessibilityRect> extents;
    Slot<std::vector<ObjectRef>> children;
    Slot<std::vector<std::string>> actions;
    Slot<AtspiRole> parentRole;
    Slot<unsigned> interfaces;           // Interface bits; asked only of apps that keep a cache (ATK)
    Slot<std::vector<ObjectRef>> labels; // what labels the object: none or one
    Slot<std::string> placeholder;       // a text field's placeholder text (GTK's attribute)
    // ATK's cache: how many children the object's GetChildren answers, where its answer may be
    // kept for later reads (the object manages no descendants).
    std::optional<std::int32_t> cachedChildCount;
    // A cell that stands for its row of a table or tree, with the row's text: the first column's
    // cell, named after the first cell of the row that has a name.
    bool rowCell = false;
    bool currentTab = false; // the tab its tab list is named after, where no tab says it is selected
    std::optional<std::string> rowName;

    bool has(AtspiStateType state) const {
        const auto* bits = known(states);
        return bits && atspi::has(*bits, state);
    }
};

// Whether the app shows the object: what is not showing has no place on screen, nor has
// anything it holds. GTK 4 marks only its windows as showing (see Snapshot::visibleShows).
inline bool shows(const Facts& facts, bool visibleShows) {
    return facts.has(ATSPI_STATE_SHOWING) || (visibleShows && facts.has(ATSPI_STATE_VISIBLE));
}

// The facts of the objects reached from one application element, shared by their handles.
struct Snapshot {
    explicit Snapshot(std::shared_ptr<Bus> bus) : bus(std::move(bus)) {}
    std::shared_ptr<Bus> bus;
    std::mutex mutex;
    std::unordered_map<std::string, Facts> facts;
    std::int32_t pid = 0;
    // Not a Qt app: ATK's bridge (GTK and most others) complains when asked for an interface an
    // object lacks, so its objects' interfaces are asked first. Qt answers every interface.
    bool atk = false;
    // GTK 4 (up to 4.8 at least) marks only its windows as showing: what is visible there has a
    // place, and what its hidden pages hold has an empty one.
    bool visibleShows = false;
    // GTK 3 on a connection that sees its ChildrenChanged signals: what its objects answer is
    // kept for later reads (see KeptAnswers).
    bool keeps = false;
    // The read's end: no call made for these handles waits past it. Set before the first
    // question, which loads the app's cache (so that the cache's call is bounded by it too).
    std::atomic<std::chrono::steady_clock::time_point> deadline{std::chrono::steady_clock::time_point::max()};
    std::string app; // the app's bus name; empty for a process not on the bus
    std::once_flag loaded;
};

class Node : public AccessibilityElement::Object {
public:
    Node(std::shared_ptr<Snapshot> snapshot, ObjectRef ref, bool application = false)
        : snapshot(std::move(snapshot)), ref(std::move(ref)), application(application) {}

    bool sameAs(const Object& other) const override {
        const auto* node = dynamic_cast<const Node*>(&other);
        return node && node->ref == ref;
    }
    std::size_t hash() const noexcept override { return std::hash<std::string>{}(ref.key()); }

    std::shared_ptr<Snapshot> snapshot;
    ObjectRef ref;
    bool application;
};

// The node of an element of this backend, or null (another backend's, or of no app).
const Node* nodeOf(const AccessibilityElement& element);

// Toolkits name the click action "Press", "click", "activate" or "Toggle".
bool isPressAction(const std::string& name);

// The object's AX role from its facts so far.
AxRole axRole(const Facts& facts, AtspiRole role);

} // namespace kestrio::atspi
