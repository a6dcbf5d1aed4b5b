#include "Kestrio/Platform/Linux/AccessibilityAtspi.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>

namespace kestrio {

namespace {

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GFreeDeleter {
    void operator()(void* memory) const { g_free(memory); }
};
struct UnrefDeleter {
    void operator()(void* object) const { g_object_unref(object); }
};
template <class T>
using Ref = std::unique_ptr<T, UnrefDeleter>;

// Runs one libatspi call; nothing when it reported an error.
template <class Call>
auto attempt(Call call) -> std::optional<decltype(call(std::declval<GError**>()))> {
    GError* raw = nullptr;
    auto value = call(&raw);
    std::unique_ptr<GError, GErrorDeleter> error(raw);
    if (error)
        return std::nullopt;
    return value;
}

std::optional<std::string> text(gchar* raw) {
    std::unique_ptr<gchar, GFreeDeleter> owned(raw);
    if (!raw)
        return std::nullopt;
    return std::string(raw);
}

// One accessible object of another app, compared by bus name and object path.
class Node : public AccessibilityElement::Object {
public:
    explicit Node(AtspiAccessible* accessible, bool application = false)
        : accessible(accessible), application(application) {}

    AtspiAccessible* get() const { return accessible.get(); }
    bool isApplication() const { return application; }

    bool sameAs(const Object& other) const override {
        const auto* node = dynamic_cast<const Node*>(&other);
        return node && key() == node->key();
    }
    std::size_t hash() const noexcept override { return std::hash<std::string>{}(key()); }

private:
    std::string key() const {
        if (!accessible)
            return {};
        const AtspiObject& object = accessible->parent;
        std::string bus = object.app && object.app->bus_name ? object.app->bus_name : "";
        return bus + ":" + (object.path ? object.path : "");
    }

    Ref<AtspiAccessible> accessible;
    bool application;
};

const Node* nodeOf(const AccessibilityElement& element) {
    return dynamic_cast<const Node*>(element.object());
}

AccessibilityElement wrap(AtspiAccessible* accessible) {
    if (!accessible)
        return {};
    return AccessibilityElement(std::make_shared<Node>(accessible));
}

AtspiRole roleOf(AtspiAccessible* accessible) {
    return attempt([&](GError** e) { return atspi_accessible_get_role(accessible, e); })
        .value_or(ATSPI_ROLE_INVALID);
}

std::vector<Ref<AtspiAccessible>> childrenOf(AtspiAccessible* accessible) {
    std::vector<Ref<AtspiAccessible>> children;
    const int count =
        attempt([&](GError** e) { return atspi_accessible_get_child_count(accessible, e); }).value_or(0);
    for (int i = 0; i < std::min(count, 4096); ++i)
        if (auto child =
                attempt([&](GError** e) { return atspi_accessible_get_child_at_index(accessible, i, e); });
            child && *child)
            children.emplace_back(*child);
    return children;
}

bool isWindowRole(AtspiRole role) {
    switch (role) {
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
    case ATSPI_ROLE_COLOR_CHOOSER:
    case ATSPI_ROLE_WINDOW:
        return true;
    default:
        return false;
    }
}

bool isMenuRole(AtspiRole role) {
    return role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_MENU_ITEM || role == ATSPI_ROLE_CHECK_MENU_ITEM ||
           role == ATSPI_ROLE_RADIO_MENU_ITEM;
}

// What one call needs to know about a node, read once.
struct Facts {
    AtspiAccessible* accessible;
    AtspiRole role = ATSPI_ROLE_INVALID;
    Ref<AtspiStateSet> states;
    std::optional<AtspiRole> parentRole;

    explicit Facts(AtspiAccessible* node) : accessible(node), role(roleOf(node)) {
        states.reset(atspi_accessible_get_state_set(node));
    }
    bool has(AtspiStateType state) const { return states && atspi_state_set_contains(states.get(), state); }
    AtspiRole parent() {
        if (!parentRole) {
            Ref<AtspiAccessible> up(attempt([&](GError** e) {
                                        return atspi_accessible_get_parent(accessible, e);
                                    }).value_or(nullptr));
            parentRole = up ? roleOf(up.get()) : ATSPI_ROLE_INVALID;
        }
        return *parentRole;
    }
    // An open menu: GTK marks it selected; Qt shows its popup.
    bool menuOpen() {
        if (has(ATSPI_STATE_SELECTED))
            return true;
        for (const auto& child : childrenOf(accessible))
            if (roleOf(child.get()) == ATSPI_ROLE_POPUP_MENU) {
                Ref<AtspiStateSet> childStates(atspi_accessible_get_state_set(child.get()));
                return childStates && atspi_state_set_contains(childStates.get(), ATSPI_STATE_SHOWING);
            }
        return false;
    }
};

struct AxRole {
    std::string role;
    std::optional<std::string> subrole;
};

AxRole axRole(Facts& facts) {
    switch (facts.role) {
    case ATSPI_ROLE_PUSH_BUTTON:
        return {"AXButton"};
    case ATSPI_ROLE_TOGGLE_BUTTON:
        return {"AXCheckBox", "AXToggle"};
    case ATSPI_ROLE_CHECK_BOX:
        return {"AXCheckBox"};
    case ATSPI_ROLE_RADIO_BUTTON:
        return {"AXRadioButton"};
    case ATSPI_ROLE_PAGE_TAB:
        return {"AXRadioButton", "AXTabButton"};
    case ATSPI_ROLE_PASSWORD_TEXT:
        return {"AXSecureTextField"};
    case ATSPI_ROLE_ENTRY:
        return {"AXTextField"};
    case ATSPI_ROLE_TEXT:
        return {facts.has(ATSPI_STATE_MULTI_LINE) ? "AXTextArea" : "AXTextField"};
    case ATSPI_ROLE_COMBO_BOX:
        return {facts.has(ATSPI_STATE_EDITABLE) ? "AXComboBox" : "AXPopUpButton"};
    case ATSPI_ROLE_MENU_BAR:
        return {"AXMenuBar"};
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
        return {facts.parent() == ATSPI_ROLE_MENU_BAR ? "AXMenuBarItem" : "AXMenuItem"};
    case ATSPI_ROLE_POPUP_MENU:
        return {"AXMenu"};
    case ATSPI_ROLE_SLIDER:
        return {"AXSlider"};
    case ATSPI_ROLE_SPIN_BUTTON:
        return {"AXIncrementor"};
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_TABLE_ROW:
    case ATSPI_ROLE_TREE_ITEM:
        return {"AXRow"};
    case ATSPI_ROLE_TABLE_CELL:
        return {"AXCell"};
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
        return {"AXStaticText"};
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
        return {"AXImage"};
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_GROUPING:
        return {"AXGroup"};
    case ATSPI_ROLE_TOOL_BAR:
        return {"AXToolbar"};
    case ATSPI_ROLE_PAGE_TAB_LIST:
        return {"AXTabGroup"};
    case ATSPI_ROLE_SCROLL_PANE:
        return {"AXScrollArea"};
    case ATSPI_ROLE_SPLIT_PANE:
        return {"AXSplitGroup"};
    case ATSPI_ROLE_TABLE:
        return {"AXTable"};
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_TABLE:
        return {"AXOutline"};
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
        return {"AXList"};
    case ATSPI_ROLE_LINK:
        return {"AXLink"};
    case ATSPI_ROLE_FRAME:
        return {"AXWindow", "AXStandardWindow"};
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
    case ATSPI_ROLE_COLOR_CHOOSER:
        return {"AXWindow", "AXDialog"};
    case ATSPI_ROLE_WINDOW:
        return {"AXWindow", "AXFloatingWindow"};
    case ATSPI_ROLE_INVALID:
        return {""};
    default:
        return {"AXUnknown"};
    }
}

bool isToggle(AtspiRole role) {
    return role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_RADIO_BUTTON ||
           role == ATSPI_ROLE_TOGGLE_BUTTON || role == ATSPI_ROLE_CHECK_MENU_ITEM ||
           role == ATSPI_ROLE_RADIO_MENU_ITEM;
}

bool isTextRole(AtspiRole role) {
    return role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_PASSWORD_TEXT;
}

std::vector<AccessibilityElement> windowsOf(AtspiAccessible* application) {
    std::vector<AccessibilityElement> windows;
    for (auto& child : childrenOf(application))
        if (isWindowRole(roleOf(child.get())))
            windows.push_back(wrap(child.release()));
    return windows;
}

AccessibilityAnswer applicationAttribute(AtspiAccessible* application, std::string_view name) {
    if (name == "AXRole")
        return AccessibilityValue(std::string("AXApplication"));
    if (name == "AXTitle") {
        if (auto title = attempt([&](GError** e) { return atspi_accessible_get_name(application, e); }))
            if (auto value = text(*title))
                return AccessibilityValue(*value);
        return AccessibilityError::noValue;
    }
    if (name == "AXWindows")
        return AccessibilityValue(windowsOf(application));
    if (name == "AXFocusedWindow") {
        for (auto& window : windowsOf(application)) {
            Ref<AtspiStateSet> states(atspi_accessible_get_state_set(nodeOf(window)->get()));
            if (states && atspi_state_set_contains(states.get(), ATSPI_STATE_ACTIVE))
                return AccessibilityValue(window);
        }
        return AccessibilityError::noValue;
    }
    if (name == "AXMenuBar") {
        // A toolkit keeps the menu bar inside the main window; the app answers it, as it would on
        // a system with one global menu bar.
        for (auto& window : childrenOf(application)) {
            if (roleOf(window.get()) != ATSPI_ROLE_FRAME)
                continue;
            for (auto& child : childrenOf(window.get()))
                if (roleOf(child.get()) == ATSPI_ROLE_MENU_BAR)
                    return AccessibilityValue(wrap(child.release()));
        }
        return AccessibilityError::noValue;
    }
    return AccessibilityError::attributeUnsupported;
}

AccessibilityAnswer nodeAttribute(Facts& facts, std::string_view name) {
    AtspiAccessible* node = facts.accessible;
    if (facts.role == ATSPI_ROLE_INVALID)
        return AccessibilityError::cannotComplete;
    if (name == "AXRole")
        return AccessibilityValue(axRole(facts).role);
    if (name == "AXSubrole") {
        if (auto subrole = axRole(facts).subrole)
            return AccessibilityValue(*subrole);
        return AccessibilityError::noValue;
    }
    if (name == "AXTitle") {
        if (auto title = attempt([&](GError** e) { return atspi_accessible_get_name(node, e); }))
            if (auto value = text(*title))
                return AccessibilityValue(*value);
        return AccessibilityError::noValue;
    }
    if (name == "AXDescription") {
        if (auto description = attempt([&](GError** e) { return atspi_accessible_get_description(node, e); }))
            if (auto value = text(*description))
                return AccessibilityValue(*value);
        return AccessibilityError::noValue;
    }
    if (name == "AXEnabled")
        return AccessibilityValue(facts.has(ATSPI_STATE_ENABLED) || facts.has(ATSPI_STATE_SENSITIVE));
    if (name == "AXSelected") {
        if (isMenuRole(facts.role))
            return AccessibilityValue(facts.menuOpen());
        return AccessibilityValue(facts.has(ATSPI_STATE_SELECTED));
    }
    if (name == "AXExpanded") {
        if (!facts.has(ATSPI_STATE_EXPANDABLE))
            return AccessibilityError::noValue;
        return AccessibilityValue(facts.has(ATSPI_STATE_EXPANDED));
    }
    if (name == "AXFrame") {
        // Closed menus and pop-up lists, and widgets on hidden pages, stay in the tree with
        // made-up places; only what is showing has a place on screen.
        if (!facts.has(ATSPI_STATE_SHOWING))
            return AccessibilityError::noValue;
        Ref<AtspiComponent> component(atspi_accessible_get_component_iface(node));
        if (!component)
            return AccessibilityError::attributeUnsupported;
        auto extents = attempt([&](GError** e) {
            return atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, e);
        });
        if (!extents || !*extents)
            return AccessibilityError::cannotComplete;
        std::unique_ptr<AtspiRect, GFreeDeleter> rect(*extents);
        return AccessibilityValue(
            AccessibilityRect{static_cast<double>(rect->x), static_cast<double>(rect->y),
                              static_cast<double>(rect->width), static_cast<double>(rect->height)});
    }
    if (name == "AXValue") {
        if (isToggle(facts.role))
            return AccessibilityValue(facts.has(ATSPI_STATE_INDETERMINATE) ? 2.0
                                      : facts.has(ATSPI_STATE_CHECKED)     ? 1.0
                                                                           : 0.0);
        if (isTextRole(facts.role)) {
            Ref<AtspiText> textIface(atspi_accessible_get_text_iface(node));
            if (!textIface)
                return AccessibilityError::noValue;
            if (auto content =
                    attempt([&](GError** e) { return atspi_text_get_text(textIface.get(), 0, 4096, e); }))
                if (auto value = text(*content))
                    return AccessibilityValue(*value);
            return AccessibilityError::noValue;
        }
        if (facts.role == ATSPI_ROLE_LABEL || facts.role == ATSPI_ROLE_STATIC)
            return nodeAttribute(facts, "AXTitle");
        return AccessibilityError::noValue;
    }
    if (name == "AXChildren") {
        std::vector<AccessibilityElement> children;
        // A closed combo box keeps its pop-up list in the tree, marked as showing, at made-up
        // places; it is walked only while open, like a menu.
        if (facts.role == ATSPI_ROLE_COMBO_BOX && !facts.has(ATSPI_STATE_EXPANDED))
            return AccessibilityValue(std::move(children));
        for (auto& child : childrenOf(node)) {
            // The menu bar is answered by the app and walked once, first.
            if (facts.role == ATSPI_ROLE_FRAME && roleOf(child.get()) == ATSPI_ROLE_MENU_BAR)
                continue;
            children.push_back(wrap(child.release()));
        }
        return AccessibilityValue(std::move(children));
    }
    if (name == "AXTitleUIElement") {
        auto relations = attempt([&](GError** e) { return atspi_accessible_get_relation_set(node, e); });
        if (!relations || !*relations)
            return AccessibilityError::noValue;
        std::unique_ptr<GArray, decltype(&g_array_unref)> array(*relations, &g_array_unref);
        std::optional<AccessibilityElement> label;
        for (guint i = 0; i < array->len; ++i) {
            Ref<AtspiRelation> relation(g_array_index(array.get(), AtspiRelation*, i));
            if (!label && atspi_relation_get_relation_type(relation.get()) == ATSPI_RELATION_LABELLED_BY &&
                atspi_relation_get_n_targets(relation.get()) > 0)
                label = wrap(atspi_relation_get_target(relation.get(), 0));
        }
        if (label && !label->isNull())
            return AccessibilityValue(*label);
        return AccessibilityError::noValue;
    }
    return AccessibilityError::attributeUnsupported;
}

} // namespace

AccessibilityAtspi::AccessibilityAtspi() {
    static const int ready = atspi_init();
    (void)ready;
}

AccessibilityElement AccessibilityAtspi::applicationElement(std::int32_t pid) {
    std::lock_guard lock(mutex);
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (desktop)
        for (auto& app : childrenOf(desktop.get()))
            if (attempt([&](GError** e) { return atspi_accessible_get_process_id(app.get(), e); }) ==
                static_cast<guint>(pid))
                return AccessibilityElement(std::make_shared<Node>(app.release(), true));
    // Not on the bus: a handle whose every call fails.
    return AccessibilityElement(std::make_shared<Node>(nullptr, true));
}

AccessibilityError AccessibilityAtspi::setMessagingTimeout(const AccessibilityElement&, double seconds) {
    std::lock_guard lock(mutex);
    // libatspi's timeout is process-wide; its default starts at 15 s for an app it has not seen.
    const int milliseconds = static_cast<int>(std::clamp(seconds, 0.001, 60.0) * 1000);
    atspi_set_timeout(milliseconds, milliseconds);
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
    std::lock_guard lock(mutex);
    const Node* node = nodeOf(element);
    if (!node || !node->get())
        return AccessibilityError::invalidElement;
    std::vector<AccessibilityAnswer> answers;
    answers.reserve(attributes.size());
    if (node->isApplication()) {
        for (auto name : attributes)
            answers.push_back(applicationAttribute(node->get(), name));
        return answers;
    }
    Facts facts(node->get());
    for (auto name : attributes)
        answers.push_back(nodeAttribute(facts, name));
    return answers;
}

AccessibilityResult<std::vector<std::string>>
AccessibilityAtspi::copyActionNames(const AccessibilityElement& element) {
    std::lock_guard lock(mutex);
    const Node* node = nodeOf(element);
    if (!node || !node->get() || node->isApplication())
        return AccessibilityError::invalidElement;
    Ref<AtspiAction> action(atspi_accessible_get_action_iface(node->get()));
    if (!action)
        return std::vector<std::string>{};
    std::vector<std::string> names;
    const int count =
        attempt([&](GError** e) { return atspi_action_get_n_actions(action.get(), e); }).value_or(0);
    for (int i = 0; i < count; ++i) {
        auto raw = attempt([&](GError** e) { return atspi_action_get_action_name(action.get(), i, e); });
        std::optional<std::string> name = raw ? text(*raw) : std::nullopt;
        if (!name)
            continue;
        std::string lower = *name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        // Toolkits name the click action "Press", "click", "activate" or "Toggle".
        if (lower == "press" || lower == "click" || lower == "activate" || lower == "toggle")
            names.emplace_back("AXPress");
        names.push_back(*name);
    }
    return names;
}

} // namespace kestrio
