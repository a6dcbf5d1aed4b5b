#pragma once
// Fetching what questions about AT-SPI objects need: the facts a question needs, and the rounds
// of calls that ask them, many nodes at a time.

#include "Kestrio/Platform/Linux/AtspiCalls.h"
#include "Kestrio/Platform/Linux/AtspiSnapshot.h"

#include <atspi/atspi-constants.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kestrio::atspi {

// The facts one question needs.
enum Need : unsigned {
    needRole = 1u << 0,
    needStates = 1u << 1,
    needName = 1u << 2,
    needDescription = 1u << 3,
    needExtents = 1u << 4, // of a showing node only: what is not showing has no place
    needChildren = 1u << 5,
    needActions = 1u << 6,
    needParentRole = 1u << 7, // of a menu: a menu bar item or a menu item
    // The roles and states of the children, for a window (it leaves its menu bar out), a menu
    // (open when its pop-up shows) and the application (its windows).
    needChildFacts = 1u << 8,
    // What labels a showing nameless control, or one that toolkits name by its value.
    needLabel = 1u << 9,
};

// What a node's questions need that can be asked before anything is known of it.
constexpr unsigned basicNeeds = needRole | needStates | needName | needDescription | needChildren;

// What a node's attribute needs.
unsigned needsOf(std::string_view attribute);

// What the application element's attribute needs.
unsigned applicationNeeds(std::string_view attribute);

// Fetches what `wanted` needs in rounds of calls sent together: a round asks every fact whose
// question is known by now (a node's extents wait for its states, its children's roles for its
// children), so a level of the tree costs a few round trips, not a few per node.
class Fetch {
public:
    // `ahead`: the facts are asked for a walk said ahead, which wants the places of its
    // controls only (see placeWanted).
    explicit Fetch(Snapshot& snapshot, std::span<const std::string_view> actionRoles = {}, bool ahead = false)
        : snapshot(snapshot), actionRoles(actionRoles), saidAhead(ahead) {}

    // With `ahead`, the basic facts of the children are asked too, as soon as the children are
    // known, in the rounds that ask the wanted nodes' later facts: the next level's questions
    // then need one round less. Not below menus, combo boxes and text fields, whose children are
    // walked rarely.
    void run(const std::vector<std::pair<ObjectRef, unsigned>>& wanted, bool ahead = false);

private:
    std::vector<ObjectRef> aheadOf(const ObjectRef& ref);

    template <class T>
    void store(const ObjectRef& ref, Slot<T> Facts::*slot, std::optional<T> value,
               AccessibilityError error = AccessibilityError::cannotComplete);

    // Sends the calls for what `needs` lacks and can be asked now; true when it sent any.
    // `wanted` is false for the children asked ahead: only their basic facts.
    // `statesFirst` (one of many children): asks only the role and the states until they are
    // known, and no more of a node the app does not show.
    bool ask(Calls& calls, const ObjectRef& ref, unsigned needs, bool wanted, bool statesFirst = false);

    // Whether the reader will look for the control's label: a showing control that has no name
    // of its own, or that toolkits name by its value. Not asked of containers and texts, which
    // are named otherwise or not recorded.
    static bool labelWanted(const Facts& facts, AtspiRole role, bool visibleShows);

    // Whether a walk said ahead will ask the node's place: the walk records controls, and the
    // roles it records only when pressable once their actions say so. A container's place,
    // which it never asks, would cost the app a GetExtents each.
    bool placeWanted(const Facts& facts, AtspiRole role) const;

    void setParentRole(const ObjectRef& child, AtspiRole role);
    // A table cell that is not in the app's cache.
    bool isCell(const ObjectRef& ref);

    Snapshot& snapshot;
    std::unordered_set<std::string> sent; // the questions of this round
    // The AX roles whose action names are wanted besides what `needActions` asks.
    std::span<const std::string_view> actionRoles;
    bool saidAhead;
};

} // namespace kestrio::atspi
