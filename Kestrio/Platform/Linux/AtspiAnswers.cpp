#include "Kestrio/Platform/Linux/AtspiAnswers.h"

#include "Kestrio/Platform/Linux/AtspiRoles.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace kestrio::atspi {

namespace {

template <class T>
AccessibilityAnswer answer(const Slot<T>& slot) {
    if (!slot)
        return AccessibilityError::cannotComplete;
    if (const auto* error = std::get_if<AccessibilityError>(&*slot))
        return *error;
    return AccessibilityValue(std::get<T>(*slot));
}

} // namespace

std::optional<AccessibilityRect> Answers::namelessFrame() const {
    const auto* role = known(facts.role);
    const auto* text = known(facts.name);
    const auto* box = known(facts.extents);
    if (role && *role == ATSPI_ROLE_FRAME && (!text || text->empty()) && box)
        return *box;
    return std::nullopt;
}

const Facts* Answers::of(const ObjectRef& object) const {
    const auto it = snapshot->facts.find(object.key());
    return it == snapshot->facts.end() ? nullptr : &it->second;
}

std::optional<AtspiRole> Answers::roleOf(const ObjectRef& object) const {
    const Facts* other = of(object);
    const auto* role = other ? known(other->role) : nullptr;
    return role ? std::optional(*role) : std::nullopt;
}

bool Answers::menuOpen() const {
    if (facts.has(ATSPI_STATE_SELECTED))
        return true;
    if (const auto* children = known(facts.children))
        for (const auto& child : *children)
            if (roleOf(child) == ATSPI_ROLE_POPUP_MENU)
                return of(child)->has(ATSPI_STATE_SHOWING);
    return false;
}

AccessibilityAnswer Answers::node(std::string_view name) const {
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
        return AccessibilityValue(facts.has(ATSPI_STATE_SELECTED) || facts.currentTab);
    }
    if (name == "AXExpanded") {
        if (const auto open = expanded(states))
            return AccessibilityValue(*open);
        // GTK 3 tells a submenu only by its role, a menu inside a menu: whether it is open.
        const auto* parent = known(facts.parentRole);
        if (*role == ATSPI_ROLE_MENU && parent && isMenuRole(*parent))
            return AccessibilityValue(menuOpen());
        // Qt tells its submenu's item by the pop-up menu it holds as its one child; GTK 4 by the
        // arrow its pop-over draws beside an item that opens a page of its own (its check and
        // radio items are roles of their own).
        if (*role == ATSPI_ROLE_MENU_ITEM)
            if (const auto* children = known(facts.children))
                for (const auto& child : *children) {
                    const auto childRole = roleOf(child);
                    if (childRole == ATSPI_ROLE_POPUP_MENU && parent &&
                        (*parent == ATSPI_ROLE_POPUP_MENU || isMenuRole(*parent)))
                        return AccessibilityValue(menuOpen());
                    if (childRole == ATSPI_ROLE_FILLER)
                        if (const auto* childName = known(of(child)->name);
                            childName && *childName == "GtkBuiltinIcon")
                            return AccessibilityValue(false);
                }
        return AccessibilityError::noValue;
    }
    if (name == "AXFrame")
        return answer(facts.extents);
    if (name == "AXHidden") {
        if (!bits)
            return AccessibilityError::noValue; // unknown: not taken for hidden
        return AccessibilityValue(!shows(facts, snapshot->visibleShows));
    }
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
        if (*role == ATSPI_ROLE_PAGE_TAB_LIST)
            markCurrentTab(*list);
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

bool Answers::namesATab(const std::string& name) const {
    if (const auto* children = known(facts.children))
        for (const auto& child : *children)
            if (const Facts* tab = of(child); tab && roleOf(child) == ATSPI_ROLE_PAGE_TAB)
                if (const auto* text = known(tab->name); text && *text == name)
                    return true;
    return false;
}

// Qt gives no tab a selected state; it names the tab bar after its current tab instead.
void Answers::markCurrentTab(const std::vector<ObjectRef>& children) const {
    const auto* name = known(facts.name);
    if (!name || name->empty())
        return;
    Facts* current = nullptr;
    for (const auto& child : children) {
        if (roleOf(child) != ATSPI_ROLE_PAGE_TAB)
            continue;
        Facts& tab = snapshot->facts[child.key()];
        if (tab.has(ATSPI_STATE_SELECTED))
            return;
        if (const auto* text = known(tab.name); text && *text == *name) {
            if (current)
                return; // two tabs of that name: no telling which
            current = &tab;
        }
    }
    if (current)
        current->currentTab = true;
}

void Answers::markRows(const std::vector<ObjectRef>& children) const {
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

std::vector<ObjectRef> Answers::windows() const {
    std::vector<ObjectRef> found;
    if (const auto* children = known(facts.children))
        for (const auto& child : *children)
            if (const auto role = roleOf(child); role && isWindowRole(*role))
                found.push_back(child);
    return found;
}

bool Answers::popup(const ObjectRef& window) const {
    if (roleOf(window) != ATSPI_ROLE_WINDOW)
        return false;
    if (const auto* children = known(of(window)->children))
        for (const auto& child : *children)
            if (const auto role = roleOf(child); role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_POPUP_MENU)
                return true;
    return false;
}

AccessibilityAnswer Answers::application(std::string_view name) const {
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

} // namespace kestrio::atspi
