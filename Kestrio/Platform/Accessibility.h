#pragma once
// The accessibility interface of other apps, as the screen reader uses it: elements of an app's
// tree, their attributes and actions, named in the AX vocabulary ("AXButton", "AXFrame", "AXPress").

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrio {

// Why one call or one attribute of a batch gave no value.
enum class AccessibilityError {
    success,
    failure,              // the call failed for a reason the backend cannot name
    illegalArgument,      // an attribute or value of the wrong kind
    invalidElement,       // a null handle, another backend's handle, or an element that is gone
    cannotComplete,       // the app did not answer in time or the bus broke down
    attributeUnsupported, // the element has no such attribute
    actionUnsupported,
    noValue,     // the attribute exists but has no value now
    apiDisabled, // accessibility is turned off for this session
    notImplemented,
};

// An element of another app's tree. Handles are values: copies name the same element, and two
// handles are equal when the backend says they name the same element (not when they are the
// same object), so a window from "AXWindows" equals the same window from "AXFocusedWindow".
class AccessibilityElement {
public:
    // What a backend keeps behind a handle (an AT-SPI object reference, a node of a scripted
    // tree). Released with the last handle, so it must own its platform resources (RAII).
    class Object {
    public:
        virtual ~Object() = default;
        virtual bool sameAs(const Object& other) const = 0;
        // Equal for objects that are sameAs each other.
        virtual std::size_t hash() const noexcept = 0;
    };

    AccessibilityElement() = default;
    explicit AccessibilityElement(std::shared_ptr<const Object> object) : ref(std::move(object)) {}

    const Object* object() const { return ref.get(); }
    bool isNull() const { return ref == nullptr; }

    friend bool operator==(const AccessibilityElement& a, const AccessibilityElement& b) {
        if (a.ref == b.ref)
            return true;
        return a.ref && b.ref && a.ref->sameAs(*b.ref);
    }

private:
    std::shared_ptr<const Object> ref;
};

// A rectangle as the app reports it: screen points, origin at the top-left corner of the primary
// display, y downwards. Not standardised: width and height may be negative or not finite.
struct AccessibilityRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const AccessibilityRect&) const = default;
};

// One attribute's value, of the kinds the reader asks for. Numbers of every kind are doubles.
using AccessibilityValue = std::variant<AccessibilityElement, std::vector<AccessibilityElement>, std::string,
                                        double, bool, AccessibilityRect>;

// A value, or the error that stands in its place. The error alternative is never `success`.
template <class T>
using AccessibilityResult = std::variant<T, AccessibilityError>;
using AccessibilityAnswer = AccessibilityResult<AccessibilityValue>;

// The accessibility operations of the platform, one call each. The reader runs on a background
// thread and expects every operation to block at most about the messaging timeout, to answer
// failures as errors rather than throw (a throw counts as `failure`), and to answer calls from
// any thread.
//
// A backend presents its platform's tree in the AX vocabulary:
// - roles and subroles are texts such as "AXButton", "AXCheckBox" with subrole "AXToggle",
//   "AXRadioButton" with subrole "AXTabButton", "AXMenuBarItem", "AXMenuItem", "AXRow", "AXCell",
//   "AXStaticText", "AXGroup", "AXToolbar", "AXWindow" with subrole "AXStandardWindow" for a
//   main window and other subroles for dialogs and panels, "AXCloseButton" and its kin for
//   title-bar buttons, "AXMenu" for the list of a menu and of an open pop-up (a context menu, a
//   combo box's list), which the app answers as one of its windows (the reader's role table in
//   Screen/AccessibilityReader.cpp lists them all);
// - "AXFocusedWindow" is never a pop-up: with one open, it is the window the pop-up opened over;
// - the application element answers "AXMenuBar", "AXFocusedWindow" and "AXWindows"; a menu bar
//   that a window also holds is left out of that window's "AXChildren", so it is walked once;
// - "AXTitle", "AXDescription", "AXHelp" (a tooltip, never taken for a label),
//   "AXPlaceholderValue" and "AXValue" are texts (a toggle's
//   "AXValue" is a number, 0 off, 1 on, 2 mixed); "AXEnabled", "AXSelected" (an open menu is
//   selected) and "AXExpanded" are booleans; "AXFrame" is a rectangle in screen points;
//   "AXHidden" is true for an element the app does not show (scrolled out of its view, on a hidden
//   page, in a closed menu), and so for everything it holds;
//   "AXChildren", "AXVisibleRows", "AXVisibleChildren" and "AXWindows" are element lists;
//   "AXTitleUIElement" is the element that labels this one;
// - action names include "AXPress" for anything a click activates;
// - setting "AXManualAccessibility" on the application asks it to expose its tree (may fail).
class Accessibility {
public:
    virtual ~Accessibility() = default;

    // The application element of a process; for a process that is not on the accessibility bus,
    // a handle (possibly null) whose calls all fail.
    virtual AccessibilityElement applicationElement(std::int32_t pid) = 0;

    // Bounds the work behind later calls on the handles of `application`: none waits for the app
    // past `deadline` (on the steady clock); one made after it fails without asking. A backend
    // that fetches the whole tree at once spends part of what is left on it. The default bounds
    // nothing.
    virtual void setDeadline(const AccessibilityElement& /*application*/,
                             std::chrono::steady_clock::time_point /*deadline*/) {}

    // How long each later call to the app of `application` may wait for its answer.
    virtual AccessibilityError setMessagingTimeout(const AccessibilityElement& application,
                                                   double seconds) = 0;

    virtual AccessibilityError setAttribute(const AccessibilityElement& element, std::string_view attribute,
                                            bool value) = 0;

    virtual AccessibilityAnswer copyAttribute(const AccessibilityElement& element,
                                              std::string_view attribute) = 0;

    // Several attributes in one round trip, answered in the order asked. A failed attribute is
    // answered in place by its error; only a failure of the whole call is an error result.
    virtual AccessibilityResult<std::vector<AccessibilityAnswer>>
    copyAttributes(const AccessibilityElement& element, std::span<const std::string_view> attributes) = 0;

    virtual AccessibilityResult<std::vector<std::string>>
    copyActionNames(const AccessibilityElement& element) = 0;

    // Says ahead what later calls will ask of each of many elements: these attributes, and the
    // action names of those whose "AXRole" is one of `actionRoles`. A backend whose every call is
    // a round trip to the app asks them all at once and answers the later calls on these handles
    // from what it fetched; answers stay what they were then. Failures show in the later calls.
    // The default fetches nothing.
    virtual void prefetch(std::span<const AccessibilityElement> /*elements*/,
                          std::span<const std::string_view> /*attributes*/,
                          std::span<const std::string_view> /*actionRoles*/) {}
};

} // namespace kestrio

template <>
struct std::hash<kestrio::AccessibilityElement> {
    std::size_t operator()(const kestrio::AccessibilityElement& element) const noexcept {
        return element.object() ? element.object()->hash() : 0;
    }
};
