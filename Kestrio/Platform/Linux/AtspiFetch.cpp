#include "Kestrio/Platform/Linux/AtspiFetch.h"

#include "Kestrio/Platform/Linux/AtspiKept.h"
#include "Kestrio/Platform/Linux/AtspiReplies.h"
#include "Kestrio/Platform/Linux/AtspiRoles.h"
#include "Kestrio/Platform/Linux/GLib.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace kestrio::atspi {

namespace {

using glib::Variant;

constexpr int maxInFlight = 512;
constexpr std::size_t maxAhead = 400;
// Of more children than this asked ahead (a long list's rows, most of them scrolled away), the
// rest of what is asked ahead waits for their states: only what the app shows is asked more.
constexpr std::size_t manyChildren = 64;

// A fetched name with nothing but white space.
bool blank(const Slot<std::string>& name) {
    const auto* text = known(name);
    return text && text->find_first_not_of(" \t\n") == std::string::npos;
}

} // namespace

unsigned needsOf(std::string_view attribute) {
    if (attribute == "AXRole" || attribute == "AXSubrole")
        return needRole | needStates | needParentRole;
    if (attribute == "AXTitle")
        return needRole | needName;
    // A description is a tooltip, which no node answers as its AXDescription (see Answers):
    // asked only when a read falls back to the help text, rarely, so never ahead.
    if (attribute == "AXHelp")
        return needRole | needDescription;
    if (attribute == "AXEnabled" || attribute == "AXExpanded" || attribute == "AXHidden")
        return needRole | needStates;
    if (attribute == "AXSelected")
        return needRole | needStates | needChildren | needChildFacts;
    if (attribute == "AXFrame")
        return needRole | needStates | needExtents;
    if (attribute == "AXChildren")
        return needRole | needStates | needChildren | needChildFacts;
    if (attribute == "AXTitleUIElement")
        return needRole | needStates | needName | needLabel;
    if (attribute == "AXValue")
        return needRole | needStates | needName;
    return needRole;
}

unsigned applicationNeeds(std::string_view attribute) {
    if (attribute == "AXTitle")
        return needName;
    if (attribute == "AXWindows" || attribute == "AXFocusedWindow" || attribute == "AXMenuBar")
        return needRole | needChildren | needChildFacts;
    return 0;
}

void Fetch::run(const std::vector<std::pair<ObjectRef, unsigned>>& wanted, bool ahead) {
    const auto deadline = snapshot.deadline.load();
    for (int round = 0; round < 4 && std::chrono::steady_clock::now() < deadline; ++round) {
        Calls calls(*snapshot.bus);
        calls.until(deadline);
        sent.clear();
        bool asked = false;
        for (const auto& [ref, needs] : wanted) {
            // A bounded number in flight keeps the app's queue and the bus's reply limit small
            // (and every call answered within its timeout: the children of a long table asked
            // ahead are thousands).
            const auto bounded = [&] {
                if (calls.inFlight() > maxInFlight)
                    calls.wait();
            };
            asked |= ask(calls, ref, needs, true);
            bounded();
            if (ahead) {
                const auto children = aheadOf(ref);
                for (const auto& child : children) {
                    asked |= ask(calls, child, needs & basicNeeds, false, children.size() > manyChildren);
                    bounded();
                }
            }
        }
        calls.wait();
        if (!asked)
            return;
    }
}

std::vector<ObjectRef> Fetch::aheadOf(const ObjectRef& ref) {
    std::lock_guard lock(snapshot.mutex);
    const Facts& facts = snapshot.facts[ref.key()];
    const auto* role = known(facts.role);
    const auto* children = known(facts.children);
    if (saidAhead && known(facts.states) && !shows(facts, snapshot.visibleShows))
        return {};
    if (!role || !children || isMenuRole(*role) || isTextRole(*role) || *role == ATSPI_ROLE_COMBO_BOX)
        return {};
    return {children->begin(), children->begin() + std::min(children->size(), maxAhead)};
}

template <class T>
void Fetch::store(const ObjectRef& ref, Slot<T> Facts::*slot, std::optional<T> value,
                  AccessibilityError error) {
    std::lock_guard lock(snapshot.mutex);
    auto& target = snapshot.facts[ref.key()].*slot;
    if (value)
        target = std::move(*value);
    else
        target = error;
}

bool Fetch::ask(Calls& calls, const ObjectRef& ref, unsigned needs, bool wanted, bool statesFirst) {
    Facts facts;
    bool atk = false;
    bool visibleShows = false;
    KeptAnswers* kept = nullptr; // what this app's answers are kept in for later reads
    {
        std::lock_guard lock(snapshot.mutex);
        facts = snapshot.facts[ref.key()];
        atk = snapshot.atk;
        visibleShows = snapshot.visibleShows;
        if (snapshot.keeps)
            kept = snapshot.bus->kept.get();
    }
    // A walk said ahead leaves out what the app does not show, and all it holds: of such a node
    // only what tells it apart is asked (a big page's rows scrolled out of view, and their cells).
    const bool hidden = saidAhead && known(facts.states) && !shows(facts, visibleShows);
    // Of many children, one not known to be shown is asked no more than its role and states.
    const bool waiting = statesFirst && !(known(facts.states) && shows(facts, visibleShows));
    if (waiting)
        needs &= needRole | needStates;
    else if (hidden)
        needs &= needRole | needStates | needName | needDescription;
    bool asked = false;
    // A node can be reached twice in a round (as a window's or table's child and as a child
    // asked ahead): its question is sent once.
    const auto want = [&](unsigned need, const auto& slot) {
        return (needs & need) && !slot && sent.insert(ref.key() + "#" + std::to_string(need)).second;
    };
    if (want(needRole, facts.role)) {
        asked = true;
        calls.call(ref, accessibleInterface, "GetRole", nullptr, "(u)", [this, ref, kept](GVariant* answer) {
            auto role = answer ? std::optional(roleOf(answer)) : std::nullopt;
            if (role == ATSPI_ROLE_TABLE_CELL && kept)
                kept->keepCell(ref.bus, ref.path);
            // A plain widget shown as a window of its own (a Qt app whose main window is no
            // QMainWindow reads as a "filler") is that app's window.
            if (role == ATSPI_ROLE_FILLER || role == ATSPI_ROLE_PANEL) {
                std::lock_guard lock(snapshot.mutex);
                const auto& parent = snapshot.facts[ref.key()].parentRole;
                if (const auto* known = parent ? std::get_if<AtspiRole>(&*parent) : nullptr;
                    known && *known == ATSPI_ROLE_APPLICATION)
                    role = ATSPI_ROLE_FRAME;
            }
            store(ref, &Facts::role, role);
        });
    }
    if (want(needStates, facts.states)) {
        asked = true;
        calls.call(ref, accessibleInterface, "GetState", nullptr, "(au)", [this, ref](GVariant* answer) {
            std::optional<std::uint64_t> bits;
            if (answer) {
                Variant words(g_variant_get_child_value(answer, 0));
                bits = stateBits(words.get());
            }
            store(ref, &Facts::states, bits);
        });
    }
    if (atk && !waiting && (!wanted || (needs & (needActions | needExtents))) && !facts.interfaces &&
        sent.insert(ref.key() + "#interfaces").second) {
        asked = true;
        calls.call(ref, accessibleInterface, "GetInterfaces", nullptr, "(as)",
                   [this, ref, kept](GVariant* answer) {
                       std::optional<unsigned> bits;
                       if (answer) {
                           Variant names(g_variant_get_child_value(answer, 0));
                           bits = interfaceBits(names.get());
                           if (kept)
                               kept->keepInterfaces(ref.bus, ref.path, *bits);
                       }
                       store(ref, &Facts::interfaces, bits);
                   });
    }
    const auto text = [&](unsigned need, const Slot<std::string>& slot, const char* property,
                          Slot<std::string> Facts::*member) {
        if (!want(need, slot))
            return;
        asked = true;
        calls.property(ref, property, "s", [this, ref, member](GVariant* answer) {
            store(ref, member,
                  answer ? std::optional<std::string>(g_variant_get_string(answer, nullptr)) : std::nullopt,
                  AccessibilityError::noValue);
        });
    };
    text(needName, facts.name, "Name", &Facts::name);
    text(needDescription, facts.description, "Description", &Facts::description);
    if (want(needChildren, facts.children)) {
        asked = true;
        const std::uint64_t askedAt = kept ? kept->generation(ref.bus) : 0;
        const bool counted = facts.cachedChildCount.has_value();
        calls.call(ref, accessibleInterface, "GetChildren", nullptr, "(a(so))",
                   [this, ref, kept, askedAt, counted](GVariant* answer) {
                       std::optional<std::vector<ObjectRef>> children;
                       if (answer) {
                           Variant list(g_variant_get_child_value(answer, 0));
                           children = references(list.get());
                           // A cell's role is asked before its children, in the same round.
                           if (kept && (counted || isCell(ref)))
                               kept->keepChildren(ref.bus, ref.path, *children, askedAt);
                       }
                       store(ref, &Facts::children, children);
                   });
    }
    const auto* role = known(facts.role);
    const bool actionsOfRole =
        wanted && !hidden && role && !actionRoles.empty() &&
        std::find(actionRoles.begin(), actionRoles.end(), axRole(facts, *role).role) != actionRoles.end();
    const auto* interfaces = known(facts.interfaces);
    const bool actionsWanted = (actionsOfRole && !facts.actions) || want(needActions, facts.actions);
    if (actionsWanted && interfaces && !(*interfaces & actionBit)) {
        store(ref, &Facts::actions, std::optional(std::vector<std::string>{}));
    } else if (actionsWanted && (!atk || interfaces)) {
        asked = true;
        calls.call(ref, actionInterface, "GetActions", nullptr, "(a(sss))", [this, ref](GVariant* answer) {
            std::optional<std::vector<std::string>> names;
            if (answer) {
                names.emplace();
                Variant list(g_variant_get_child_value(answer, 0));
                GVariantIter iter;
                g_variant_iter_init(&iter, list.get());
                const gchar* name = nullptr;
                while (g_variant_iter_next(&iter, "(&s&s&s)", &name, nullptr, nullptr))
                    names->emplace_back(name);
            }
            // An object without the Action interface has no actions.
            store(ref, &Facts::actions, std::optional(std::move(names).value_or(std::vector<std::string>{})));
        });
    }
    // Questions that depend on what an earlier round found.
    if (want(needExtents, facts.extents) && facts.states && (!atk || interfaces) &&
        (!saidAhead || (role && placeWanted(facts, *role)))) {
        if (!shows(facts, visibleShows) || (interfaces && !(*interfaces & componentBit))) {
            // Closed menus and pop-up lists, and widgets on hidden pages, stay in the tree
            // with made-up places; only what is showing has a place on screen.
            store<AccessibilityRect>(ref, &Facts::extents, std::nullopt, AccessibilityError::noValue);
        } else {
            asked = true;
            calls.call(ref, componentInterface, "GetExtents", g_variant_new("(u)", ATSPI_COORD_TYPE_SCREEN),
                       "((iiii))", [this, ref](GVariant* answer) {
                           std::optional<AccessibilityRect> rect;
                           if (answer) {
                               gint32 x = 0, y = 0, width = 0, height = 0;
                               g_variant_get(answer, "((iiii))", &x, &y, &width, &height);
                               rect = AccessibilityRect{double(x), double(y), double(width), double(height)};
                           }
                           store(ref, &Facts::extents, rect);
                       });
        }
    }
    if (role && isMenuRole(*role) && want(needParentRole, facts.parentRole)) {
        asked = true;
        calls.property(ref, "Parent", "(so)", [this, ref, &calls](GVariant* answer) {
            if (!answer) {
                store<AtspiRole>(ref, &Facts::parentRole, std::nullopt);
                return;
            }
            const gchar* bus = nullptr;
            const gchar* path = nullptr;
            g_variant_get(answer, "(&s&o)", &bus, &path);
            calls.call(
                bus, path, accessibleInterface, "GetRole", nullptr, "(u)", [this, ref](GVariant* parent) {
                    store(ref, &Facts::parentRole, parent ? std::optional(roleOf(parent)) : std::nullopt);
                });
        });
    }
    // A walk said ahead looks for the labels of the controls it may record only.
    if (wanted && role && want(needLabel, facts.labels) && facts.states && known(facts.name) &&
        labelWanted(facts, *role, visibleShows) && (!saidAhead || placeWanted(facts, *role))) {
        asked = true;
        calls.call(ref, accessibleInterface, "GetRelationSet", nullptr, "(a(ua(so)))",
                   [this, ref, &calls](GVariant* answer) {
                       std::optional<std::vector<ObjectRef>> labels;
                       if (answer) {
                           labels.emplace();
                           if (auto label = labelOf(answer))
                               labels->push_back(*label);
                       }
                       store(ref, &Facts::labels, labels);
                       // The label's own text is asked next, in this round.
                       if (labels && !labels->empty())
                           ask(calls, labels->front(), needRole | needStates | needName, false);
                   });
    }
    // A nameless text field is named by its placeholder text when nothing labels it: asked
    // with its label, in the same round.
    if (wanted && role && isTextRole(*role) && (needs & needLabel) && !facts.placeholder && facts.states &&
        blank(facts.name) && shows(facts, visibleShows) && sent.insert(ref.key() + "#placeholder").second) {
        asked = true;
        calls.call(ref, accessibleInterface, "GetAttributes", nullptr, "(a{ss})",
                   [this, ref](GVariant* answer) {
                       std::optional<std::string> placeholder;
                       if (answer)
                           placeholder = attributeOf(answer, "placeholder-text");
                       store(ref, &Facts::placeholder, placeholder, AccessibilityError::noValue);
                   });
    }
    const bool childFacts =
        (needs & needChildFacts) &&
        (!role || isMenuRole(*role) || isTableRole(*role) || *role == ATSPI_ROLE_PAGE_TAB_LIST ||
         *role == ATSPI_ROLE_FRAME || *role == ATSPI_ROLE_WINDOW || *role == ATSPI_ROLE_APPLICATION);
    if (const auto* children = known(facts.children); children && role)
        for (const auto& child : *children)
            setParentRole(child, *role);
    // An application's children are its windows: their titles are asked next.
    // and a table's cells and a tab bar's tabs their names: the rows' names, the bar's own. A
    // menu item's parts name the arrow of a GTK 4 submenu.
    const unsigned childNeeds = needRole | needStates |
                                (role && (*role == ATSPI_ROLE_APPLICATION || isTableRole(*role) ||
                                          *role == ATSPI_ROLE_PAGE_TAB_LIST || *role == ATSPI_ROLE_MENU_ITEM)
                                     ? unsigned{needName}
                                     : 0u);
    if (wanted && childFacts)
        if (const auto* children = known(facts.children))
            for (const auto& child : *children) {
                asked |= ask(calls, child, childNeeds, false, children->size() > manyChildren);
                // Never inside a reply: only a wanted node asks its children's facts.
                if (calls.inFlight() > maxInFlight)
                    calls.wait();
            }
    return asked;
}

bool Fetch::isCell(const ObjectRef& ref) {
    std::lock_guard lock(snapshot.mutex);
    const auto& facts = snapshot.facts[ref.key()];
    const auto* role = known(facts.role);
    return role && *role == ATSPI_ROLE_TABLE_CELL && !facts.cachedChildCount;
}

bool Fetch::labelWanted(const Facts& facts, AtspiRole role, bool visibleShows) {
    if (!shows(facts, visibleShows))
        return false;
    const auto ax = axRole(facts, role);
    if (ax.role == "AXPopUpButton" || ax.role == "AXComboBox" || ax.role == "AXSlider" ||
        ax.role == "AXIncrementor")
        return true;
    const auto* name = known(facts.name);
    if (!name || name->find_first_not_of(" \t\n") != std::string::npos)
        return false;
    static constexpr std::array<std::string_view, 14> containers{
        "AXGroup",   "AXUnknown", "AXScrollArea", "AXSplitGroup", "AXTabGroup", "AXToolbar",    "AXTable",
        "AXOutline", "AXList",    "AXWindow",     "AXMenuBar",    "AXMenu",     "AXStaticText", "AXImage"};
    return std::find(containers.begin(), containers.end(), ax.role) == containers.end();
}

bool Fetch::placeWanted(const Facts& facts, AtspiRole role) const {
    static constexpr std::array<std::string_view, 20> controls{
        "AXButton",      "AXDisclosureTriangle", "AXMenuButton",  "AXColorWell", "AXLink",   "AXTextField",
        "AXTextArea",    "AXSecureTextField",    "AXSearchField", "AXCheckBox",  "AXSwitch", "AXRadioButton",
        "AXPopUpButton", "AXComboBox",           "AXMenuBarItem", "AXMenuItem",  "AXSlider", "AXIncrementor",
        "AXRow",         "AXOutlineRow"};
    const auto ax = axRole(facts, role).role;
    if (std::find(controls.begin(), controls.end(), ax) != controls.end())
        return true;
    if (std::find(actionRoles.begin(), actionRoles.end(), ax) == actionRoles.end())
        return false;
    const auto* actions = known(facts.actions);
    return actions && std::any_of(actions->begin(), actions->end(), isPressAction);
}

void Fetch::setParentRole(const ObjectRef& child, AtspiRole role) {
    std::lock_guard lock(snapshot.mutex);
    auto& slot = snapshot.facts[child.key()].parentRole;
    if (!slot)
        slot = role;
}

} // namespace kestrio::atspi
