#include "Kestrio/Screen/AccessibilityReader.h"

#include "KestrioCore/UnicodeText.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <memory>
#include <type_traits>

namespace kestrio::AccessibilityReader {

namespace {

using namespace std::string_view_literals;
using TimePoint = std::chrono::steady_clock::time_point;

// In seconds. The deadline is looked at only between calls and cannot cut one short, so this is
// what is asked of the backend to keep a single slow answer from using up the budget.
constexpr double messagingTimeout = 0.25;
// Caps both the items queued and the items examined.
constexpr int maxWorkItems = 4000;
constexpr int maxDepth = 40;
constexpr std::size_t maxChildren = 400;
// With `labelDepth` this bounds one label search to 8 + 64 + 512 = 584 descendants.
constexpr std::size_t labelChildren = 8;
constexpr int labelDepth = 3;
constexpr std::size_t contextChars = 60;
constexpr double maxCoordinate = 100'000;
// Inclusive: a 4 by 4 element is recorded, one 3.9 wide is not, though its children are still
// walked.
constexpr double minSide = 4;

// The order is the batch's positions.
constexpr std::array batchAttributes{"AXRole"sv,    "AXSubrole"sv,  "AXTitle"sv, "AXDescription"sv,
                                     "AXEnabled"sv, "AXSelected"sv, "AXHidden"sv};
enum Position : std::size_t {
    rolePos,
    subrolePos,
    titlePos,
    descriptionPos,
    enabledPos,
    selectedPos,
    hiddenPos
};

// Asked of a control only: most nodes are containers, whose place the walk never needs and
// which toolkits work out at some cost.
constexpr std::array controlAttributes{"AXFrame"sv, "AXExpanded"sv};
enum ControlPosition : std::size_t { framePos, expandedPos };

// What the walk asks of every node: the batch, then the children, the expanded state and the
// label of a control without a name.
constexpr std::array prefetchAttributes{
    "AXRole"sv,   "AXSubrole"sv, "AXTitle"sv,    "AXDescription"sv, "AXEnabled"sv,       "AXSelected"sv,
    "AXHidden"sv, "AXFrame"sv,   "AXChildren"sv, "AXExpanded"sv,    "AXTitleUIElement"sv};

// Roles recorded only when they can be pressed.
constexpr std::array pressableRoles{"AXStaticText"sv, "AXImage"sv, "AXGroup"sv};

// Fields that hold the user's text. They are named by label, placeholder or help rather than by
// their own AXValue, and neither the label search nor the walk goes inside them.
constexpr std::array typedRoles{"AXTextField"sv, "AXTextArea"sv, "AXComboBox"sv, "AXSearchField"sv,
                                "AXSecureTextField"sv};

struct WindowButton {
    std::string_view subrole;
    std::string_view name;
};
// The subrole alone decides here, and these names win over any title the button itself gives.
constexpr std::array windowButtons{
    WindowButton{"AXCloseButton", "Close window"},
    WindowButton{"AXMinimizeButton", "Minimize window"},
    WindowButton{"AXZoomButton", "Zoom window"},
    WindowButton{"AXFullScreenButton", "Full screen"},
};

bool isOneOf(std::string_view value, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

bool isTyped(std::string_view role) {
    return std::find(typedRoles.begin(), typedRoles.end(), role) != typedRoles.end();
}

// Maps a platform role to the role reported for it; no value means the node is not recorded,
// though its children may be. The subrole refines some roles: an AXRadioButton is a "radio", but a
// "tab" when its subrole is AXTabButton. `canPress` is a callable because it costs a backend call,
// made only for the pressable roles.
std::optional<std::string_view> serviceRole(std::string_view role, std::string_view subrole,
                                            const auto& canPress) {
    if (isOneOf(role, {"AXButton", "AXDisclosureTriangle", "AXMenuButton", "AXColorWell"}))
        return subrole == "AXTabButton" ? "tab"sv : "button"sv;
    if (role == "AXLink")
        return "link"sv;
    if (isOneOf(role, {"AXTextField", "AXTextArea", "AXSecureTextField"}))
        return subrole == "AXSearchField" ? "searchbox"sv : "textbox"sv;
    if (role == "AXSearchField")
        return "searchbox"sv;
    if (role == "AXCheckBox")
        return isOneOf(subrole, {"AXSwitch", "AXToggle"}) ? "switch"sv : "checkbox"sv;
    if (role == "AXSwitch")
        return "switch"sv;
    if (role == "AXRadioButton")
        return subrole == "AXTabButton" ? "tab"sv : "radio"sv;
    if (isOneOf(role, {"AXPopUpButton", "AXComboBox"}))
        return "combobox"sv;
    if (isOneOf(role, {"AXMenuBarItem", "AXMenuItem"}))
        return "menuitem"sv;
    if (role == "AXSlider")
        return "slider"sv;
    if (role == "AXIncrementor")
        return "spinbutton"sv;
    if (isOneOf(role, {"AXRow", "AXOutlineRow"}))
        return "option"sv;
    if (std::find(pressableRoles.begin(), pressableRoles.end(), role) != pressableRoles.end() && canPress())
        return "other"sv;
    return std::nullopt;
}

void appendUtf8(std::string& out, char32_t code) {
    const auto byte = [&](char32_t value) { out += static_cast<char>(static_cast<unsigned char>(value)); };
    if (code < 0x80) {
        byte(code);
    } else if (code < 0x800) {
        byte(0xC0 | (code >> 6));
        byte(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        byte(0xE0 | (code >> 12));
        byte(0x80 | ((code >> 6) & 0x3F));
        byte(0x80 | (code & 0x3F));
    } else {
        byte(0xF0 | (code >> 18));
        byte(0x80 | ((code >> 12) & 0x3F));
        byte(0x80 | ((code >> 6) & 0x3F));
        byte(0x80 | (code & 0x3F));
    }
}

bool startsWithTag(std::string_view text, std::initializer_list<std::string_view> tags) {
    const std::string head = UnicodeText::lowercased(text.substr(0, 16));
    return std::any_of(tags.begin(), tags.end(), [&](std::string_view tag) { return head.starts_with(tag); });
}

// Qt hands a rich-text label over as its markup ("<html><head/><body><p>Foreign Keys <a href=…"):
// the name is the text a person reads, an inline image (U+FFFC, "￼") no part of it.
std::string readableText(std::string_view text) {
    const bool markup = startsWithTag(text, {"<html", "<!doctype html", "<qt>", "<p>", "<p ", "<b>", "<i>",
                                             "<body", "<span", "<div", "<font", "<center", "<h1", "<h2"});
    std::string out;
    out.reserve(text.size());
    static constexpr std::string_view replacement = "\xEF\xBF\xBC";
    for (std::size_t i = 0; i < text.size();) {
        if (text.substr(i, replacement.size()) == replacement) {
            out += ' ';
            i += replacement.size();
            continue;
        }
        if (!markup) {
            out += text[i++];
            continue;
        }
        if (text[i] == '<') {
            const std::size_t end = text.find('>', i);
            if (end == std::string_view::npos)
                break; // cut off inside a tag
            const std::string tag = UnicodeText::lowercased(text.substr(i + 1, end - i - 1));
            i = end + 1;
            // What a head or a style sheet holds is never shown.
            for (const std::string_view hidden : {"head", "style", "script"})
                if (tag == hidden || tag.starts_with(std::string(hidden) + " ")) {
                    const auto close =
                        UnicodeText::lowercased(text.substr(i)).find("</" + std::string(hidden));
                    i = close == std::string::npos ? text.size() : i + close;
                }
            out += ' ';
            continue;
        }
        if (text[i] == '&') {
            const std::size_t end = text.find(';', i);
            if (end != std::string_view::npos && end - i <= 8) {
                const std::string_view entity = text.substr(i + 1, end - i - 1);
                static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> named{
                    {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}}};
                bool known = false;
                for (const auto& [key, value] : named)
                    if (entity == key) {
                        out += value;
                        known = true;
                    }
                if (!known && entity.size() > 1 && entity[0] == '#') {
                    const bool hex = entity[1] == 'x' || entity[1] == 'X';
                    char32_t code = 0;
                    bool digits = entity.size() > (hex ? 2u : 1u);
                    for (const char c : entity.substr(hex ? 2 : 1)) {
                        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                          : hex && std::isxdigit(static_cast<unsigned char>(c))
                                              ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                                              : -1;
                        if (digit < 0 || code > 0x10FFFF) {
                            digits = false;
                            break;
                        }
                        code = code * (hex ? 16 : 10) + static_cast<char32_t>(digit);
                    }
                    if (digits && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
                        appendUtf8(out, code);
                        known = true;
                    }
                }
                if (known) {
                    i = end + 1;
                    continue;
                }
            }
        }
        out += text[i++];
    }
    if (!markup && out.size() == text.size())
        return out;
    // Tags and images leave runs of spaces.
    std::string collapsed;
    for (const char c : out)
        if (c != ' ' || (!collapsed.empty() && collapsed.back() != ' '))
            collapsed += c;
    return collapsed;
}

std::optional<std::string> trimmedText(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    auto trimmed = UnicodeText::trimmed(readableText(*text), UnicodeText::Trim::whitespaceAndNewlines);
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

// GTK 4 names a control it has no name for after its class ("GtkMenuButton", "Gjs_SidebarRow").
bool isClassName(std::string_view text) {
    for (const std::string_view prefix : {"Gtk"sv, "Adw"sv, "Gjs_"sv})
        if (text.size() > prefix.size() && text.starts_with(prefix) &&
            std::isupper(static_cast<unsigned char>(text[prefix.size()])) &&
            text.find(' ') == std::string_view::npos)
            return true;
    return false;
}

// Takes texts that are already read; `firstAttributeText` is the one that asks the backend for
// each in turn.
std::optional<std::string> firstText(std::initializer_list<std::optional<std::string>> texts) {
    for (const auto& text : texts)
        if (auto found = trimmedText(text))
            return found;
    return std::nullopt;
}

// The value when it has the wanted kind; a null element counts as no value.
template <class T>
std::optional<T> as(const AccessibilityAnswer& answer) {
    if (const auto* value = std::get_if<AccessibilityValue>(&answer))
        if (const auto* typed = std::get_if<T>(value)) {
            if constexpr (std::is_same_v<T, AccessibilityElement>)
                if (typed->isNull())
                    return std::nullopt;
            return *typed;
        }
    return std::nullopt;
}

std::optional<ScreenRect> rectValue(const AccessibilityAnswer& answer) {
    auto rect = as<AccessibilityRect>(answer);
    if (!rect)
        return std::nullopt;
    // A negative size means the origin is at the far edge: x 100 with width -30 becomes x 70 with
    // width 30.
    if (rect->width < 0) {
        rect->x += rect->width;
        rect->width = -rect->width;
    }
    if (rect->height < 0) {
        rect->y += rect->height;
        rect->height = -rect->height;
    }
    // Checked after the flip, since that changes the origin. One bad number rejects the whole
    // rectangle, and an element without a rectangle is not recorded.
    for (const double v : {rect->x, rect->y, rect->width, rect->height})
        if (!std::isfinite(v) || std::abs(v) >= maxCoordinate)
            return std::nullopt;
    return ScreenRect{rect->x, rect->y, rect->width, rect->height};
}

bool titleContains(const std::string& title, std::string_view wanted) {
    if (wanted.empty())
        return false; // an empty title asks for no window in particular
    // Both sides are folded and a part is enough, so "inbox" finds the window "Inbox - Work".
    return UnicodeText::caseFolded(title).find(UnicodeText::caseFolded(wanted)) != std::string::npos;
}

// Whether a frame lies wholly outside its window's. Only a frame with an area tells: toolkits give
// an empty one, often at the origin, to what they place later or not at all.
bool outsideOf(const ScreenRect& frame, const ScreenRect& window) {
    return frame.width > 0 && frame.height > 0 && window.width > 0 && window.height > 0 &&
           !frame.intersection(window);
}

struct WorkItem {
    AccessibilityElement element;
    std::optional<std::string> context;
    int depth = 0;
    std::optional<ScreenRect> window; // the frame of the window it lies in, inherited
    bool inMenu = false;              // a child of a menu-bar menu or a menu item
};

using Batch = std::array<AccessibilityAnswer, batchAttributes.size()>;
using ControlBatch = std::array<AccessibilityAnswer, controlAttributes.size()>;

// One read: the backend's calls, each turned into an absent value on any error or throw.
class Walk {
public:
    Walk(Accessibility& accessibility, Clock clock, TimePoint deadline)
        : ax(accessibility), now(std::move(clock)), deadline(deadline) {}

    // Strict, so a deadline equal to the start, which a zero budget gives, has already passed.
    bool beforeDeadline() const { return now() < deadline; }

    // The backend's calls end by the read's deadline, on the steady clock (a clock of the
    // caller's own, a scripted tree's, is not the backend's to follow).
    void bound(const AccessibilityElement& app, bool steady) {
        if (!steady || deadline == TimePoint::max())
            return;
        try {
            ax.setDeadline(app, deadline);
        } catch (...) {
        }
    }

    // The app's element, set up to answer within the messaging timeout; a failed set-up is ignored.
    AccessibilityElement application(std::int32_t pid) {
        AccessibilityElement app;
        try {
            app = ax.applicationElement(pid);
        } catch (...) {
            return app;
        }
        // Each set-up call has its own try, so that a throw from the first does not skip the
        // second.
        try {
            ax.setMessagingTimeout(app, messagingTimeout);
        } catch (...) {
        }
        try {
            // Asks apps that build their tree only for assistive tools to build it.
            ax.setAttribute(app, "AXManualAccessibility", true);
        } catch (...) {
        }
        return app;
    }

    // The single-attribute readers below all go through here, which is why none of them needs a
    // try of its own.
    AccessibilityAnswer attribute(const AccessibilityElement& element, std::string_view name) {
        try {
            return ax.copyAttribute(element, name);
        } catch (...) {
            return AccessibilityError::failure;
        }
    }

    template <class T>
    std::optional<T> attributeAs(const AccessibilityElement& element, std::string_view name) {
        return as<T>(attribute(element, name));
    }

    std::optional<std::string> text(const AccessibilityElement& element, std::string_view name) {
        return attributeAs<std::string>(element, name);
    }

    std::vector<AccessibilityElement> elements(const AccessibilityElement& element, std::string_view name) {
        return attributeAs<std::vector<AccessibilityElement>>(element, name)
            .value_or(std::vector<AccessibilityElement>{});
    }

    // Reads the attributes in order and stops at the first non-empty text.
    std::optional<std::string> firstAttributeText(const AccessibilityElement& element,
                                                  std::initializer_list<std::string_view> names) {
        for (const auto name : names)
            if (auto found = trimmedText(text(element, name)))
                return found;
        return std::nullopt;
    }

    template <class Values, class Names>
    Values batch(const AccessibilityElement& element, const Names& names) {
        Values values;
        values.fill(AccessibilityError::noValue);
        try {
            auto answer = ax.copyAttributes(element, names);
            if (auto* list = std::get_if<std::vector<AccessibilityAnswer>>(&answer);
                list && list->size() == values.size())
                std::move(list->begin(), list->end(), values.begin());
        } catch (...) {
        }
        return values;
    }

    // Says ahead what the walk will ask of the work items from `first` on: one level of the
    // breadth-first walk, so a backend can ask about all of them at once.
    void prefetch(const std::vector<WorkItem>& work, std::size_t first) {
        std::vector<AccessibilityElement> level;
        // `first` must not exceed the size of the list, or this unsigned subtraction wraps round.
        level.reserve(work.size() - first);
        for (std::size_t i = first; i < work.size(); ++i)
            level.push_back(work[i].element);
        try {
            ax.prefetch(level, prefetchAttributes, pressableRoles);
        } catch (...) {
        }
    }

    bool canPress(const AccessibilityElement& element) {
        try {
            // An error in place of the list counts as not pressable, which keeps a plain text,
            // image or group out of the result.
            const auto names = ax.copyActionNames(element);
            const auto* list = std::get_if<std::vector<std::string>>(&names);
            return list && std::find(list->begin(), list->end(), "AXPress") != list->end();
        } catch (...) {
            return false;
        }
    }

    std::optional<std::string> innerLabel(const AccessibilityElement& element, int depth) {
        if (depth <= 0)
            return std::nullopt;
        auto children = elements(element, "AXChildren");
        children.resize(std::min(children.size(), labelChildren));
        for (const auto& child : children) {
            const auto role = text(child, "AXRole").value_or(std::string{});
            if (role == "AXStaticText") {
                if (auto label = firstAttributeText(child, {"AXValue", "AXTitle"}))
                    return label;
                continue;
            }
            if (isTyped(role))
                continue;
            if (auto label = firstAttributeText(child, {"AXTitle", "AXDescription"});
                label && !isClassName(*label))
                return label;
            if (auto label = innerLabel(child, depth - 1))
                return label;
        }
        return std::nullopt;
    }

    std::optional<std::string> labelText(const AccessibilityElement& element) {
        // When a title element exists its answer is final, even if it has no text; the caller then
        // goes on to its next source.
        if (auto title = attributeAs<AccessibilityElement>(element, "AXTitleUIElement"))
            return firstAttributeText(*title, {"AXValue", "AXTitle"});
        return std::nullopt;
    }

    // Sources for an element whose own title and description are blank, each asked only when those
    // before it gave nothing. These are extra backend calls, so `name` comes here only before the
    // deadline.
    std::optional<std::string> fallbackName(const AccessibilityElement& element, std::string_view role) {
        if (auto name = labelText(element))
            return name;
        if (isTyped(role))
            return firstAttributeText(element, {"AXPlaceholderValue", "AXHelp"});
        // Any string value settles it, even a blank one: the text then has no name and is left
        // out, without a search of its children.
        if (role == "AXStaticText")
            if (auto value = text(element, "AXValue"))
                return trimmedText(value);
        if (auto label = innerLabel(element, labelDepth))
            return label;
        return firstAttributeText(element, {"AXHelp"});
    }

    std::optional<std::string> name(const AccessibilityElement& element, std::string_view role,
                                    std::string_view subrole, const Batch& values) {
        for (const auto& button : windowButtons)
            if (button.subrole == subrole)
                return std::string(button.name);
        // Toolkits name these controls by their value (a combo box by its current item): the label
        // beside them says what they are.
        if (isOneOf(role, {"AXPopUpButton", "AXComboBox", "AXSlider", "AXIncrementor"}) && beforeDeadline())
            if (auto label = labelText(element))
                return label;
        if (auto own =
                firstText({as<std::string>(values[titlePos]), as<std::string>(values[descriptionPos])})) {
            // A control named only by its class says what it is by the label it holds ("π"), but a
            // menu button's class says what it does, whatever its label ("Open").
            if (isClassName(*own) && !own->ends_with("MenuButton") && beforeDeadline())
                if (auto label = innerLabel(element, labelDepth))
                    return label;
            return own;
        }
        if (beforeDeadline())
            return fallbackName(element, role);
        return std::nullopt;
    }

    std::optional<ElementState> state(const AccessibilityElement& element, std::string_view service,
                                      const Batch& values, const ControlBatch& control) {
        ElementState state;
        // A check item of a menu carries its mark as a toggle's value where the toolkit reports one.
        if (isOneOf(service, {"checkbox", "switch", "radio", "menuitem"}))
            if (const auto value = attributeAs<double>(element, "AXValue"); value && !std::isnan(*value))
                state.checked = std::trunc(*value) != 0;
        if (as<bool>(values[selectedPos]) == true && service != "menuitem")
            state.selected = true;
        if (as<bool>(values[enabledPos]) == false)
            state.disabled = true;
        state.expanded = as<bool>(control[expandedPos]);
        if (state == ElementState{})
            return std::nullopt;
        return state;
    }

    std::vector<AccessibilityElement> children(const AccessibilityElement& element, std::string_view role) {
        // A table of 10,000 rows that shows 30 gives those 30, when it lists its visible rows. If
        // both visible lists are empty or fail, all children are taken, up to the cap in
        // `descend`.
        if (isOneOf(role, {"AXTable", "AXOutline", "AXList"})) {
            for (const auto name : {"AXVisibleRows"sv, "AXVisibleChildren"sv})
                if (auto list = elements(element, name); !list.empty())
                    return list;
        }
        return elements(element, "AXChildren");
    }

    // Of more children than are walked (a long page's rows, scrolled anywhere), those the app
    // shows come first, in their order.
    void keepShown(std::vector<AccessibilityElement>& list) {
        static constexpr std::array hiddenAttribute{"AXHidden"sv};
        try {
            ax.prefetch(list, hiddenAttribute, {});
        } catch (...) {
        }
        std::stable_partition(list.begin(), list.end(), [&](const AccessibilityElement& child) {
            return attributeAs<bool>(child, "AXHidden") != true;
        });
    }

    // Appends the node's children to the work list when the node may be descended into.
    void descend(const WorkItem& item, std::string_view role, const Batch& values,
                 std::vector<WorkItem>& work) {
        const bool menu = isOneOf(role, {"AXMenuBarItem", "AXMenuItem"});
        if (item.depth >= maxDepth || (menu && as<bool>(values[selectedPos]) != true) || isTyped(role))
            return;
        auto context = item.context;
        const auto own = [&] {
            return firstText({as<std::string>(values[titlePos]), as<std::string>(values[descriptionPos])});
        };
        if (role == "AXToolbar") {
            context = "Toolbar";
        } else if (role == "AXMenuBar") {
            context = "Menu bar"; // also one that sits deep inside a window
        } else if (role == "AXSheet") {
            context = "Dialog";
        } else if (menu || isOneOf(role, {"AXPopUpButton", "AXMenuButton"})) {
            if (auto title = own())
                context = *title + " menu";
        } else if (role == "AXMenu") {
            // An open pop-up menu outside the menu bar: a context menu or a combo box's list.
            if (auto title = own())
                context = *title + " menu";
            else if (!context)
                context = "Pop-up menu";
        } else if (isOneOf(role, {"AXGroup", "AXTabGroup", "AXScrollArea", "AXSplitGroup", "AXRadioGroup"})) {
            if (auto title = own())
                context = UnicodeText::firstCharacters(*title, contextChars);
        }
        // An open menu's items, and an open combo box's list, lie on a pop-up of their own, not in
        // the window. A pop-up menu outside the menu bar is that pop-up: its frame is theirs.
        std::optional<ScreenRect> window = item.window;
        if (role == "AXMenu" && !item.inMenu)
            window = rectValue(attribute(item.element, "AXFrame"));
        else if (menu || isOneOf(role, {"AXPopUpButton", "AXMenuButton", "AXComboBox"}))
            window = std::nullopt;
        auto list = children(item.element, role);
        if (list.size() > maxChildren)
            keepShown(list);
        list.resize(std::min(list.size(), maxChildren));
        for (auto& child : list) {
            // Items past the cap would never be examined.
            if (work.size() >= static_cast<std::size_t>(maxWorkItems))
                return;
            work.push_back(WorkItem{std::move(child), context, item.depth + 1, window, menu});
        }
    }

private:
    Accessibility& ax;
    Clock now;
    TimePoint deadline;
};

TimePoint deadlineAfter(TimePoint start, std::chrono::duration<double> budget) {
    if (!(budget.count() > 0))
        return start; // also a NaN budget: nothing is walked
    // A huge or infinite budget would overflow the clock's ticks in the cast below, so it is
    // compared with the room left and becomes the latest time there is.
    const auto room = std::chrono::duration<double>(TimePoint::max() - start);
    if (budget >= room)
        return TimePoint::max();
    return start + std::chrono::duration_cast<TimePoint::duration>(budget);
}

void walk(Walk& reader, std::vector<WorkItem>& work, int limit, SeenApp& seen) {
    if (work.empty() || limit <= 0)
        return;
    std::size_t prefetched = 0;
    for (std::size_t i = 0;; ++i) {
        if (!reader.beforeDeadline())
            return;
        if (i == prefetched) {
            reader.prefetch(work, i);
            prefetched = work.size();
        }
        const WorkItem item = work[i]; // a copy: the work list grows below
        const auto values = reader.batch<Batch>(item.element, batchAttributes);
        // What the app does not show holds nothing to see: a big page's rows scrolled away.
        const bool hidden = as<bool>(values[hiddenPos]) == true;
        if (const auto role = as<std::string>(values[rolePos]); role && !hidden) {
            const auto subrole = as<std::string>(values[subrolePos]).value_or(std::string{});
            const auto service = serviceRole(*role, subrole, [&] { return reader.canPress(item.element); });
            const auto control =
                service ? reader.batch<ControlBatch>(item.element, controlAttributes) : ControlBatch{};
            const auto frame = service ? rectValue(control[framePos]) : std::nullopt;
            // Wholly outside its window: neither it nor what it holds can be seen.
            const bool outside = frame && item.window && outsideOf(*frame, *item.window);
            if (!outside && service && frame && frame->width >= minSide && frame->height >= minSide) {
                if (auto name = reader.name(item.element, *role, subrole, values)) {
                    seen.elements.push_back(SeenElement{
                        .role = std::string(*service),
                        .name =
                            UnicodeText::firstCharacters(*name, static_cast<std::size_t>(Limits::nameChars)),
                        .state = reader.state(item.element, *service, values, control),
                        // A table's column headers sort it; they are told so after where they are.
                        .context = subrole != "AXSortButton" ? item.context
                                   : item.context            ? *item.context + " column headers"
                                                             : std::optional<std::string>("Column headers"),
                        .rect = *frame,
                    });
                    seen.elementWindows.push_back(item.window);
                }
            }
            if (!outside)
                reader.descend(item, *role, values, work);
        }
        if (i + 1 >= work.size() || i + 1 >= static_cast<std::size_t>(maxWorkItems) ||
            seen.elements.size() >= static_cast<std::size_t>(limit))
            return;
    }
}

// More than a capture sends (a big page's rows with the links and buttons in them): the controls
// that act come first, then rows and pressable texts and groups, each kind in walk order.
void preferActing(SeenApp& seen) {
    if (seen.elements.size() <= static_cast<std::size_t>(Limits::maxElements))
        return;
    const auto acts = [&](std::size_t i) { return !isOneOf(seen.elements[i].role, {"option", "other"}); };
    std::vector<std::size_t> order(seen.elements.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_partition(order.begin(), order.end(), acts);
    SeenApp sorted;
    for (const std::size_t i : order) {
        sorted.elements.push_back(std::move(seen.elements[i]));
        sorted.elementWindows.push_back(i < seen.elementWindows.size() ? seen.elementWindows[i]
                                                                       : std::nullopt);
    }
    seen.elements = std::move(sorted.elements);
    seen.elementWindows = std::move(sorted.elementWindows);
}

// Unlike `trimmedText` this changes nothing in the text. An empty title becomes no context, so
// that a pop-up menu below can supply its own.
std::optional<std::string> nonEmpty(std::optional<std::string> text) {
    if (text && text->empty())
        return std::nullopt;
    return text;
}

} // namespace

SeenApp read(Accessibility& accessibility, std::int32_t pid, std::optional<std::string_view> windowTitle,
             std::chrono::duration<double> budget, int limit, const Clock& clock) {
    SeenApp seen;
    try {
        Clock now = clock ? clock : Clock(&std::chrono::steady_clock::now);
        Walk reader(accessibility, now, deadlineAfter(now(), budget));

        const auto app = reader.application(pid);
        reader.bound(app, !clock);

        std::vector<WorkItem> work;
        auto menuBar = reader.attributeAs<AccessibilityElement>(app, "AXMenuBar");

        const auto windows = reader.elements(app, "AXWindows");
        auto chosen = reader.attributeAs<AccessibilityElement>(app, "AXFocusedWindow");
        if (!chosen && !windows.empty())
            chosen = windows.front();
        if (windowTitle) {
            for (const auto& window : windows) {
                if (titleContains(reader.text(window, "AXTitle").value_or(std::string{}), *windowTitle)) {
                    chosen = window;
                    break;
                }
            }
        }
        if (chosen) {
            seen.windowTitle = reader.text(*chosen, "AXTitle").value_or(std::string{});
            seen.windowRect = rectValue(reader.attribute(*chosen, "AXFrame"));
        }
        // The menu bar lies in the main window that holds it (not in a dialog chosen over it): a
        // dialog over that window covers it too.
        if (menuBar) {
            std::optional<ScreenRect> holder = seen.windowRect;
            if (const auto bar = rectValue(reader.attribute(*menuBar, "AXFrame")))
                for (const auto& window : windows)
                    if (reader.text(window, "AXSubrole") == "AXStandardWindow")
                        if (const auto frame = rectValue(reader.attribute(window, "AXFrame"));
                            frame && frame->contains(bar->midX(), bar->midY())) {
                            holder = frame;
                            break;
                        }
            work.push_back(WorkItem{std::move(*menuBar), "Menu bar", 0, holder});
        }
        if (chosen)
            work.push_back(WorkItem{*chosen, nonEmpty(seen.windowTitle), 0, seen.windowRect});
        for (const auto& window : windows) {
            if ((chosen && window == *chosen) || reader.text(window, "AXSubrole") == "AXStandardWindow")
                continue;
            work.push_back(WorkItem{window, nonEmpty(reader.text(window, "AXTitle")), 0,
                                    rectValue(reader.attribute(window, "AXFrame"))});
        }

        walk(reader, work, limit, seen);
        preferActing(seen);
    } catch (...) {
        // Only allocation or the clock can throw here; what was read so far stands.
    }
    return seen;
}

} // namespace kestrio::AccessibilityReader
