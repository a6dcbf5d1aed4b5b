#include "Kestrio/Platform/Linux/AccessibilityAtspi.h"

#include "Kestrio/Platform/Linux/AtspiCache.h"
#include "Kestrio/Platform/Linux/AtspiCalls.h"
#include "Kestrio/Platform/Linux/AtspiFetch.h"
#include "Kestrio/Platform/Linux/AtspiReplies.h"
#include "Kestrio/Platform/Linux/AtspiRoles.h"
#include "Kestrio/Platform/Linux/AtspiSnapshot.h"
#include "Kestrio/Platform/Linux/GLib.h"
#include "Kestrio/Platform/Linux/XWindowTitle.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kestrio {

using namespace atspi;

namespace {

using glib::Variant;

template <class T>
AccessibilityAnswer answer(const Slot<T>& slot) {
    if (!slot)
        return AccessibilityError::cannotComplete;
    if (const auto* error = std::get_if<AccessibilityError>(&*slot))
        return *error;
    return AccessibilityValue(std::get<T>(*slot));
}

// Answers from the snapshot; called with its mutex held.
class Answers {
public:
    // `windowTitle`: the X title of a frame that has no name (looked up outside the lock).
    Answers(const std::shared_ptr<Snapshot>& snapshot, const ObjectRef& ref,
            std::optional<std::string> windowTitle = std::nullopt)
        : snapshot(snapshot), facts(snapshot->facts[ref.key()]), windowTitle(std::move(windowTitle)) {}

    // The place of a frame that has no name: its window's X title stands in.
    std::optional<AccessibilityRect> namelessFrame() const {
        const auto* role = known(facts.role);
        const auto* text = known(facts.name);
        const auto* box = known(facts.extents);
        if (role && *role == ATSPI_ROLE_FRAME && (!text || text->empty()) && box)
            return *box;
        return std::nullopt;
    }

    const Facts& get() const { return facts; }

    AccessibilityElement wrap(const ObjectRef& object) const {
        return AccessibilityElement(std::make_shared<Node>(snapshot, object));
    }

    const Facts* of(const ObjectRef& object) const {
        const auto it = snapshot->facts.find(object.key());
        return it == snapshot->facts.end() ? nullptr : &it->second;
    }

    std::optional<AtspiRole> roleOf(const ObjectRef& object) const {
        const Facts* other = of(object);
        const auto* role = other ? known(other->role) : nullptr;
        return role ? std::optional(*role) : std::nullopt;
    }

    // An open menu: GTK marks it selected; Qt shows its pop-up.
    bool menuOpen() const {
        if (facts.has(ATSPI_STATE_SELECTED))
            return true;
        if (const auto* children = known(facts.children))
            for (const auto& child : *children)
                if (roleOf(child) == ATSPI_ROLE_POPUP_MENU)
                    return of(child)->has(ATSPI_STATE_SHOWING);
        return false;
    }

    AccessibilityAnswer node(std::string_view name) const {
        const auto* role = known(facts.role);
        if (!role)
            return AccessibilityError::cannotComplete;
        if (name == "AXRole")
            return AccessibilityValue(axRole(facts, *role).role);
        if (name == "AXSubrole") {
            if (auto subrole = axRole(facts, *role).subrole)
                return AccessibilityValue(*subrole);
            return AccessibilityError::noValue;
        }
        if (name == "AXTitle") {
            // GTK can leave a frame's accessible name empty while its window has an X title.
            const auto* text = known(facts.name);
            if (windowTitle && namelessFrame())
                return AccessibilityValue(*windowTitle);
            if (facts.rowName)
                return AccessibilityValue(*facts.rowName);
            if (*role == ATSPI_ROLE_PAGE_TAB_LIST && text && namesATab(*text))
                return AccessibilityError::noValue; // Qt names a tab bar after its current tab
            return answer(facts.name);
        }
        // An AT-SPI description is a tooltip, which says what a control does, not what it is called:
        // it is the help text, used only when no label is found.
        if (name == "AXDescription")
            return AccessibilityError::noValue;
        if (name == "AXHelp")
            return answer(facts.description);
        if (!facts.states)
            return AccessibilityError::cannotComplete;
        // A failed GetState counts as no state set.
        const auto* bits = known(facts.states);
        const std::uint64_t states = bits ? *bits : 0;
        if (name == "AXEnabled")
            return AccessibilityValue(enabled(states));
        if (name == "AXSelected") {
            if (isMenuRole(*role))
                return AccessibilityValue(menuOpen());
            return AccessibilityValue(facts.has(ATSPI_STATE_SELECTED));
        }
        if (name == "AXExpanded") {
            if (const auto open = expanded(states))
                return AccessibilityValue(*open);
            return AccessibilityError::noValue;
        }
        if (name == "AXFrame")
            return answer(facts.extents);
        if (name == "AXValue") {
            if (hasToggleValue(*role, states))
                return AccessibilityValue(toggleValue(states));
            if (*role == ATSPI_ROLE_LABEL || *role == ATSPI_ROLE_STATIC)
                return answer(facts.name);
            return AccessibilityError::noValue;
        }
        if (name == "AXChildren") {
            std::vector<AccessibilityElement> children;
            // A closed combo box keeps its pop-up list in the tree, marked as showing, at made-up
            // places; it is walked only while open, like a menu.
            if (*role == ATSPI_ROLE_COMBO_BOX && !facts.has(ATSPI_STATE_EXPANDED))
                return AccessibilityValue(std::move(children));
            const auto* list = known(facts.children);
            if (!list)
                return std::get<AccessibilityError>(*facts.children);
            if (isTableRole(*role))
                markRows(*list);
            for (const auto& child : *list) {
                // The menu bar is answered by the app and walked once, first.
                if (*role == ATSPI_ROLE_FRAME && roleOf(child) == ATSPI_ROLE_MENU_BAR)
                    continue;
                children.push_back(wrap(child));
            }
            return AccessibilityValue(std::move(children));
        }
        return AccessibilityError::attributeUnsupported;
    }

    bool namesATab(const std::string& name) const {
        if (const auto* children = known(facts.children))
            for (const auto& child : *children)
                if (const Facts* tab = of(child); tab && roleOf(child) == ATSPI_ROLE_PAGE_TAB)
                    if (const auto* text = known(tab->name); text && *text == name)
                        return true;
        return false;
    }

    // Marks the cell of each row that stands for it. The column headers say how many cells a
    // row has (GTK keeps a hidden header's object); a row header starts a row.
    void markRows(const std::vector<ObjectRef>& children) const {
        std::size_t columns = 0;
        for (const auto& child : children)
            if (roleOf(child) == ATSPI_ROLE_TABLE_COLUMN_HEADER)
                ++columns;
        columns = std::max<std::size_t>(columns, 1);
        std::size_t column = 0;
        Facts* first = nullptr;
        for (const auto& child : children) {
            const auto role = roleOf(child);
            if (role == ATSPI_ROLE_TABLE_ROW_HEADER) {
                column = 0;
                continue;
            }
            if (role != ATSPI_ROLE_TABLE_CELL)
                continue;
            Facts& cell = snapshot->facts[child.key()];
            if (column % columns == 0) {
                first = &cell;
                cell.rowCell = true;
                column = 0;
            }
            ++column;
            if (const auto* text = known(cell.name);
                first && !first->rowName && text && text->find_first_not_of(" \t\n") != std::string::npos)
                first->rowName = *text;
        }
    }

    std::vector<ObjectRef> windows() const {
        std::vector<ObjectRef> found;
        if (const auto* children = known(facts.children))
            for (const auto& child : *children)
                if (const auto role = roleOf(child); role && isWindowRole(*role))
                    found.push_back(child);
        return found;
    }

    // A pop-up of the app (a context menu, a combo box's open list): a window that holds a menu.
    bool popup(const ObjectRef& window) const {
        if (roleOf(window) != ATSPI_ROLE_WINDOW)
            return false;
        if (const auto* children = known(of(window)->children))
            for (const auto& child : *children)
                if (const auto role = roleOf(child); role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_POPUP_MENU)
                    return true;
        return false;
    }

    AccessibilityAnswer application(std::string_view name) const {
        if (name == "AXRole")
            return AccessibilityValue(std::string("AXApplication"));
        if (name == "AXTitle")
            return answer(facts.name);
        if (name == "AXWindows") {
            std::vector<AccessibilityElement> list;
            for (const auto& window : windows())
                list.push_back(wrap(window));
            return AccessibilityValue(std::move(list));
        }
        if (name == "AXFocusedWindow") {
            // An open pop-up takes the active state from the window it opened over; that window
            // stays the one the guide is about. The pop-up is not told which window it belongs
            // to: the app's last dialog, else its first main window.
            bool popupActive = false;
            std::optional<ObjectRef> dialog;
            std::optional<ObjectRef> frame;
            for (const auto& window : windows()) {
                const bool isPopup = popup(window);
                if (of(window)->has(ATSPI_STATE_ACTIVE)) {
                    if (!isPopup)
                        return AccessibilityValue(wrap(window));
                    popupActive = true;
                }
                const auto role = roleOf(window);
                if (role == ATSPI_ROLE_FRAME && !frame)
                    frame = window;
                else if (!isPopup && role != ATSPI_ROLE_FRAME && role != ATSPI_ROLE_WINDOW)
                    dialog = window;
            }
            if (popupActive && (dialog || frame))
                return AccessibilityValue(wrap(dialog ? *dialog : *frame));
            return AccessibilityError::noValue;
        }
        if (name == "AXMenuBar") {
            // A toolkit keeps the menu bar inside the main window; the app answers it, as it would
            // on a system with one global menu bar.
            for (const auto& window : windows()) {
                if (roleOf(window) != ATSPI_ROLE_FRAME)
                    continue;
                if (const auto* children = known(of(window)->children))
                    for (const auto& child : *children)
                        if (roleOf(child) == ATSPI_ROLE_MENU_BAR)
                            return AccessibilityValue(wrap(child));
            }
            return AccessibilityError::noValue;
        }
        return AccessibilityError::attributeUnsupported;
    }

private:
    const std::shared_ptr<Snapshot>& snapshot;
    const Facts& facts;
    std::optional<std::string> windowTitle;
};

// Reads one string reply, for the rare questions that are not prefetched.
std::optional<std::string> textContent(Bus& bus, const ObjectRef& ref) {
    std::optional<std::string> content;
    Calls calls(bus);
    calls.call(ref, textInterface, "GetText", g_variant_new("(ii)", 0, 4096), "(s)", [&](GVariant* reply) {
        if (reply) {
            const gchar* value = nullptr;
            g_variant_get(reply, "(&s)", &value);
            content = value;
        }
    });
    calls.wait();
    return content;
}

// One of the object's attributes (GTK puts an entry's placeholder text there).
std::optional<std::string> objectAttribute(Bus& bus, const ObjectRef& ref, std::string_view name) {
    std::optional<std::string> value;
    Calls calls(bus);
    calls.call(ref, accessibleInterface, "GetAttributes", nullptr, "(a{ss})", [&](GVariant* reply) {
        if (!reply)
            return;
        Variant map(g_variant_get_child_value(reply, 0));
        GVariantIter iter;
        g_variant_iter_init(&iter, map.get());
        const gchar* key = nullptr;
        const gchar* text = nullptr;
        while (g_variant_iter_next(&iter, "{&s&s}", &key, &text))
            if (!value && name == key)
                value = text;
    });
    calls.wait();
    return value;
}

std::optional<ObjectRef> labelledBy(Bus& bus, const ObjectRef& ref) {
    std::optional<ObjectRef> label;
    Calls calls(bus);
    calls.call(ref, accessibleInterface, "GetRelationSet", nullptr, "(a(ua(so)))", [&](GVariant* reply) {
        if (reply)
            label = labelOf(reply);
    });
    calls.wait();
    return label;
}

} // namespace

AccessibilityAtspi::AccessibilityAtspi(std::string address) : bus(std::make_shared<atspi::Bus>()) {
    bus->address = std::move(address);
}

AccessibilityAtspi::~AccessibilityAtspi() = default;

bool AccessibilityAtspi::connected() const {
    return bus->get() != nullptr;
}

std::uint64_t AccessibilityAtspi::messages() const {
    return bus->messages.load();
}

std::vector<std::pair<std::string, std::uint32_t>> AccessibilityAtspi::registered() {
    std::vector<std::string> apps;
    {
        Calls calls(*bus);
        calls.call("org.a11y.atspi.Registry", rootPath, accessibleInterface, "GetChildren", nullptr,
                   "(a(so))", [&](GVariant* reply) {
                       if (!reply)
                           return;
                       Variant list(g_variant_get_child_value(reply, 0));
                       for (auto& ref : references(list.get()))
                           apps.push_back(ref.bus);
                   });
    }
    std::vector<std::pair<std::string, std::uint32_t>> owners;
    {
        Calls calls(*bus);
        for (const auto& app : apps)
            calls.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "GetConnectionUnixProcessID", g_variant_new("(s)", app.c_str()), "(u)",
                       [&, app](GVariant* reply) {
                           guint32 owner = 0;
                           if (!reply)
                               return;
                           g_variant_get(reply, "(u)", &owner);
                           owners.emplace_back(app, owner);
                       });
    }
    return owners;
}

std::optional<std::vector<std::int32_t>> AccessibilityAtspi::applicationPids() {
    if (!bus->get())
        return std::nullopt;
    std::vector<std::int32_t> pids;
    for (const auto& [name, pid] : registered())
        pids.push_back(static_cast<std::int32_t>(pid));
    return pids;
}

AccessibilityElement AccessibilityAtspi::applicationElement(std::int32_t pid) {
    auto snapshot = std::make_shared<Snapshot>(bus);
    snapshot->pid = pid;
    std::optional<std::string> found;
    for (const auto& [name, owner] : registered())
        if (!found && owner == static_cast<guint32>(pid))
            found = name;
    // Not on the bus: a handle whose every call fails.
    ObjectRef root{found.value_or(""), rootPath};
    if (found)
        loadApplication(*snapshot, *found);
    snapshot->facts[root.key()].role = ATSPI_ROLE_APPLICATION;
    return AccessibilityElement(std::make_shared<Node>(snapshot, std::move(root), true));
}

AccessibilityError AccessibilityAtspi::setMessagingTimeout(const AccessibilityElement&, double seconds) {
    bus->timeoutMs = static_cast<int>(std::clamp(std::isnan(seconds) ? 0.25 : seconds, 0.001, 60.0) * 1000);
    return AccessibilityError::success;
}

AccessibilityError AccessibilityAtspi::setAttribute(const AccessibilityElement&, std::string_view, bool) {
    return AccessibilityError::attributeUnsupported; // AT-SPI has no settable attributes of this kind
}

AccessibilityAnswer AccessibilityAtspi::copyAttribute(const AccessibilityElement& element,
                                                      std::string_view attribute) {
    const std::string_view one[] = {attribute};
    auto batch = copyAttributes(element, one);
    if (const auto* error = std::get_if<AccessibilityError>(&batch))
        return *error;
    return std::get<std::vector<AccessibilityAnswer>>(batch).front();
}

AccessibilityResult<std::vector<AccessibilityAnswer>>
AccessibilityAtspi::copyAttributes(const AccessibilityElement& element,
                                   std::span<const std::string_view> attributes) {
    const Node* node = nodeOf(element);
    if (!node)
        return AccessibilityError::invalidElement;
    Snapshot& snapshot = *node->snapshot;
    unsigned needs = 0;
    for (const auto name : attributes)
        needs |= node->application ? applicationNeeds(name) : needsOf(name);
    Fetch(snapshot).run({{node->ref, needs}});
    if (node->application && (needs & needChildren)) {
        // The menu bar is looked for among the windows' children, and the reader goes on with the
        // windows' titles and frames: all asked together.
        std::vector<ObjectRef> windows;
        {
            std::lock_guard lock(snapshot.mutex);
            windows = Answers(node->snapshot, node->ref).windows();
        }
        std::vector<std::pair<ObjectRef, unsigned>> wanted;
        for (auto& window : windows)
            wanted.emplace_back(std::move(window),
                                needsOf("AXFrame") | needsOf("AXTitle") | needsOf("AXChildren"));
        Fetch(snapshot).run(wanted, true);
    }

    std::vector<AccessibilityAnswer> answers;
    answers.reserve(attributes.size());
    std::optional<AtspiRole> role;
    // The X round trip for a nameless frame's title is made without the snapshot's lock, which
    // other threads' reads of this snapshot wait on.
    std::optional<std::string> windowTitle;
    if (!node->application &&
        std::find(attributes.begin(), attributes.end(), "AXTitle") != attributes.end()) {
        std::optional<AccessibilityRect> frame;
        {
            std::lock_guard lock(snapshot.mutex);
            frame = Answers(node->snapshot, node->ref).namelessFrame();
        }
        if (frame)
            windowTitle = xWindowTitle(snapshot.pid, frame->x, frame->y, frame->width, frame->height);
    }
    {
        std::lock_guard lock(snapshot.mutex);
        Answers facts(node->snapshot, node->ref, std::move(windowTitle));
        for (const auto name : attributes)
            answers.push_back(node->application ? facts.application(name) : facts.node(name));
        if (const auto* known = atspi::known(facts.get().role))
            role = *known;
    }
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        if (node->application || !role)
            break;
        if (attributes[i] == "AXValue" && isTextRole(*role)) {
            if (auto content = textContent(*bus, node->ref))
                answers[i] = AccessibilityValue(std::move(*content));
            else
                answers[i] = AccessibilityError::noValue;
        } else if (attributes[i] == "AXPlaceholderValue" && isTextRole(*role)) {
            if (auto placeholder = objectAttribute(*bus, node->ref, "placeholder-text"))
                answers[i] = AccessibilityValue(std::move(*placeholder));
            else
                answers[i] = AccessibilityError::noValue;
        } else if (attributes[i] == "AXTitleUIElement") {
            std::optional<std::vector<ObjectRef>> fetched;
            {
                std::lock_guard lock(snapshot.mutex);
                if (const auto* labels = known(snapshot.facts[node->ref.key()].labels))
                    fetched = *labels;
            }
            auto label = fetched ? (fetched->empty() ? std::nullopt : std::optional(fetched->front()))
                                 : labelledBy(*bus, node->ref);
            if (label)
                answers[i] =
                    AccessibilityValue(AccessibilityElement(std::make_shared<Node>(node->snapshot, *label)));
            else
                answers[i] = AccessibilityError::noValue;
        }
    }
    return answers;
}

AccessibilityResult<std::vector<std::string>>
AccessibilityAtspi::copyActionNames(const AccessibilityElement& element) {
    const Node* node = nodeOf(element);
    if (!node || node->application)
        return AccessibilityError::invalidElement;
    Fetch(*node->snapshot).run({{node->ref, needActions}});
    std::vector<std::string> raw;
    {
        std::lock_guard lock(node->snapshot->mutex);
        const auto& slot = node->snapshot->facts[node->ref.key()].actions;
        if (const auto* list = known(slot))
            raw = *list;
    }
    std::vector<std::string> names;
    for (const auto& name : raw) {
        if (isPressAction(name))
            names.emplace_back("AXPress");
        names.push_back(name);
    }
    return names;
}

void AccessibilityAtspi::prefetch(std::span<const AccessibilityElement> elements,
                                  std::span<const std::string_view> attributes,
                                  std::span<const std::string_view> actionRoles) {
    // Elements of different reads have snapshots of their own; each is fetched on its own.
    std::unordered_map<Snapshot*, std::vector<std::pair<ObjectRef, unsigned>>> bySnapshot;
    for (const auto& element : elements) {
        const Node* node = nodeOf(element);
        if (!node || node->application)
            continue;
        unsigned needs = 0;
        for (const auto name : attributes)
            needs |= needsOf(name);
        bySnapshot[node->snapshot.get()].emplace_back(node->ref, needs);
    }
    for (const auto& [snapshot, wanted] : bySnapshot)
        Fetch(*snapshot, actionRoles, true).run(wanted, true);
}

} // namespace kestrio
