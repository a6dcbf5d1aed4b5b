// The accessibility walk against scripted trees: window choice, walk order and bounds, roles,
// names, states, contexts and frames.

#include "Kestrio/Screen/AccessibilityReader.h"
#include "Kestrio/Platform/Simulated/AccessibilitySimulated.h"
#include "support/ForwardingAccessibility.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <unordered_set>

namespace kestrio {

// GoogleTest finds this by argument-dependent lookup, so it must stand in the namespace of
// SeenElement. Inside the unnamed namespace below it would not be found, and failures would print
// raw bytes.
void PrintTo(const SeenElement& element, std::ostream* out) {
    *out << element.role << " \"" << element.name << "\" in " << element.context.value_or("(none)") << " at "
         << element.rect.x << "," << element.rect.y << " " << element.rect.width << "x"
         << element.rect.height;
    if (const auto& state = element.state) {
        // A flag that is absent prints nothing, while one that is present but false prints as
        // "checked=0". The two compare as different, so the failure text has to tell them apart.
        const auto flag = [&](const char* name, const std::optional<bool>& value) {
            if (value)
                *out << " " << name << "=" << *value;
        };
        flag("checked", state->checked);
        flag("selected", state->selected);
        flag("disabled", state->disabled);
        flag("expanded", state->expanded);
    }
}

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::int32_t pid = 4242;
// The frame given to controls unless a test sets another. It lies inside the 800 × 600 test window
// and is large enough to be recorded, so frames do not affect tests that are about something else.
const ScreenRect place{10, 10, 80, 20};

// The simulated tree takes a rectangle as an object with the key "rect". A bare number or string
// in AXFrame is a value of another kind, which AFrameOfAnotherKindIsAbsent relies on.
json rect(double x, double y, double width, double height) {
    return {{"rect", {x, y, width, height}}};
}
json rect(const ScreenRect& r) {
    return rect(r.x, r.y, r.width, r.height);
}

// Without children the AXChildren attribute is left out altogether and not set to an empty list.
json control(const std::string& role, const std::string& title, json children = json::array()) {
    json node{{"AXRole", role}, {"AXTitle", title}, {"AXFrame", rect(place)}};
    if (!children.empty())
        node["AXChildren"] = std::move(children);
    return node;
}
json button(const std::string& title) {
    return control("AXButton", title);
}

// The id is what AXFocusedWindow refers to and what `tree.set` addresses. It is the title, or the
// subrole for an untitled window, so two windows with the same title in one fixture would share an
// id.
json window(const std::string& title, json children, const std::string& subrole = "AXStandardWindow") {
    return {{"id", title.empty() ? subrole : title},
            {"AXRole", "AXWindow"},
            {"AXSubrole", subrole},
            {"AXTitle", title},
            {"AXFrame", rect(0, 0, 800, 600)},
            {"AXChildren", std::move(children)}};
}

// An app whose focused window is the first of `windows`.
json app(json windows) {
    // The id is read before `windows` is moved into the result. `at(0)` throws on an empty list,
    // so an app made here needs at least one window with an id.
    json focused{{"ref", windows.at(0).at("id")}};
    return {{"AXRole", "AXApplication"},
            {"AXWindows", std::move(windows)},
            {"AXFocusedWindow", std::move(focused)}};
}

// The defaults describe a control made by `control` or `button`: no state flags and the frame
// `place`. Tests therefore name just what differs, and a flag reported unexpectedly makes the
// comparison fail.
SeenElement seen(const std::string& role, const std::string& name, std::optional<std::string> context,
                 std::optional<ElementState> state = {}, ScreenRect rect = place) {
    return SeenElement{role, name, std::move(state), std::move(context), rect};
}

// Reads with the simulated tree's own clock, so the delays in a fixture cost scripted time, not
// real time. The default budget of 1000 s is meant to stay out of the way of tests that are not
// about time.
SeenApp readTree(AccessibilitySimulated& tree, std::optional<std::string_view> title = {},
                 std::chrono::duration<double> budget = 1000s, int limit = 900) {
    return AccessibilityReader::read(tree, pid, title, budget, limit, tree.clock());
}

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// --- Set-up and failures -------------------------------------------------------------------

TEST(AccessibilityReader, SetsUpTheAppBeforeReading) {
    AccessibilitySimulated tree(pid, app(json::array({window("Doc", json::array({button("OK")}))})));
    readTree(tree);
    EXPECT_EQ(tree.messagingTimeout(), 0.25);
    // The attribute is read back from the application element after the read, so the value found
    // is the one the reader set.
    const auto manual = tree.copyAttribute(tree.applicationElement(pid), "AXManualAccessibility");
    EXPECT_EQ(manual, AccessibilityAnswer(AccessibilityValue(true)));
}

TEST(AccessibilityReader, AnAppThatExposesNothingGivesAnEmptyResult) {
    AccessibilitySimulated tree(pid, app(json::array({window("Doc", json::array({button("OK")}))})));
    // The tree knows one process. Asking for the next pid must give the empty result, just like an
    // application element that has no windows and no menu bar.
    EXPECT_EQ(AccessibilityReader::read(tree, pid + 1, {}, 1000s, 900, tree.clock()), SeenApp{});

    AccessibilitySimulated bare(pid, json{{"AXRole", "AXApplication"}});
    EXPECT_EQ(readTree(bare), SeenApp{});
}

// A backend that breaks its promise and throws from every call.
class ThrowingAccessibility final : public Accessibility {
public:
    AccessibilityElement applicationElement(std::int32_t) override { throw std::runtime_error("bus"); }
    AccessibilityError setMessagingTimeout(const AccessibilityElement&, double) override {
        throw std::runtime_error("bus");
    }
    AccessibilityError setAttribute(const AccessibilityElement&, std::string_view, bool) override {
        throw std::runtime_error("bus");
    }
    AccessibilityAnswer copyAttribute(const AccessibilityElement&, std::string_view) override {
        throw std::runtime_error("bus");
    }
    AccessibilityResult<std::vector<AccessibilityAnswer>>
    copyAttributes(const AccessibilityElement&, std::span<const std::string_view>) override {
        throw std::runtime_error("bus");
    }
    AccessibilityResult<std::vector<std::string>> copyActionNames(const AccessibilityElement&) override {
        throw std::runtime_error("bus");
    }
};

// Even the first call a reader can make, `applicationElement`, throws here. The result has to be
// an empty SeenApp, with no exception reaching the caller.
TEST(AccessibilityReader, NeverThrows) {
    ThrowingAccessibility broken;
    EXPECT_EQ(AccessibilityReader::read(broken, pid), SeenApp{});
}

TEST(AccessibilityReader, ANodeWhoseRoleCannotBeReadIsDroppedWithItsSubtree) {
    // "Inside" is a button that could be read without trouble. Its absence from the result shows
    // that the walk does not go below a node whose role failed.
    json unreadable{{"AXRole", {{"error", "cannotComplete"}}},
                    {"AXTitle", "Lost"},
                    {"AXFrame", rect(place)},
                    {"AXChildren", {button("Inside")}}};
    // An error in the title is treated like a missing title: the node stays and is named by its
    // description.
    json failingTitle = button("Unused");
    failingTitle["AXTitle"] = {{"error", "cannotComplete"}};
    failingTitle["AXDescription"] = "Described";
    AccessibilitySimulated tree(pid,
                                app(json::array({window("Doc", json::array({unreadable, failingTitle}))})));
    EXPECT_EQ(readTree(tree).elements, std::vector{seen("button", "Described", "Doc")});
}

// --- Choosing the window -------------------------------------------------------------------

struct WindowRow : test::NamedRow {
    // The title the caller asks for. nullopt means none was asked for, which is a separate case
    // from an empty string.
    std::optional<std::string> windowTitle;
    bool focused = true; // "Notes" is focused
    std::string chosen;
};

class WindowChoice : public testing::TestWithParam<WindowRow> {};

TEST_P(WindowChoice, ReadsOnlyTheChosenStandardWindow) {
    const auto& row = GetParam();
    json windows = json::array();
    for (const auto* title : {"Inbox", "Quarterly Report.pdf", "Notes"})
        windows.push_back(window(title, json::array({button(std::string("Open ") + title)})));
    // The windows are listed in the order Inbox, Quarterly Report.pdf, Notes, and the focused one
    // is last. Taking the first window and taking the focused one therefore give different
    // results.
    json fixture{{"AXRole", "AXApplication"}, {"AXWindows", windows}};
    if (row.focused)
        fixture["AXFocusedWindow"] = {{"ref", "Notes"}};
    AccessibilitySimulated tree(pid, fixture);
    // The chosen window gets a frame unlike the 0,0 800 × 600 of the others, so a matching
    // `windowRect` can only have come from that window.
    tree.set(row.chosen, "AXFrame", AccessibilityValue(AccessibilityRect{5, 6, 700, 500}));

    const auto result = readTree(tree, row.windowTitle);

    EXPECT_EQ(result.windowTitle, row.chosen);
    EXPECT_EQ(result.windowRect, (ScreenRect{5, 6, 700, 500}));
    EXPECT_EQ(result.elements, std::vector{seen("button", "Open " + row.chosen, row.chosen)});
}

// A title is matched as a part, ignoring case, and wins over the focus. Without a match the
// focused window is taken, and without focus the first. An empty title is part of any string and
// would match Inbox, the first window, so it has to be treated as no match for Notes to be chosen.
INSTANTIATE_TEST_SUITE_P(
    AccessibilityReader, WindowChoice,
    testing::Values(WindowRow{"NoTitleTakesTheFocusedWindow", std::nullopt, true, "Notes"},
                    WindowRow{"NoTitleNoFocusTakesTheFirstWindow", std::nullopt, false, "Inbox"},
                    WindowRow{"PartOfTheTitleInAnyCaseMatches", "report", true, "Quarterly Report.pdf"},
                    WindowRow{"TitleMatchWinsWithoutFocus", "QUARTERLY", false, "Quarterly Report.pdf"},
                    WindowRow{"UnmatchedTitleFallsBackToTheFocusedWindow", "Budget", true, "Notes"},
                    WindowRow{"UnmatchedTitleWithoutFocusTakesTheFirst", "Budget", false, "Inbox"},
                    WindowRow{"EmptyTitleMatchesNoWindowInParticular", "", true, "Notes"}),
    test::rowName);

// A missing title gives an empty `windowTitle` and no context, and a missing frame gives no
// `windowRect`. The button is still recorded, so a window without a place does not rule out its
// controls.
TEST(AccessibilityReader, AWindowWithoutTitleOrFrameGivesEmptyTitleAndNoContext) {
    json untitled{{"id", "w"}, {"AXRole", "AXWindow"}, {"AXChildren", {button("OK")}}};
    AccessibilitySimulated tree(pid, app(json::array({untitled})));
    const auto result = readTree(tree);
    EXPECT_EQ(result.windowTitle, "");
    EXPECT_EQ(result.windowRect, std::nullopt);
    EXPECT_EQ(result.elements, std::vector{seen("button", "OK", std::nullopt)});
}

// "Other" is a second standard window and contributes nothing, while the dialog and the floating
// panel are walked along with "Doc". "Save" comes last because the sheet puts it one level deeper
// than the other buttons. The sheet has no title, so its context is the word "Dialog".
TEST(AccessibilityReader, SkipsOtherStandardWindowsAndWalksDialogsAndPanels) {
    json sheet{{"AXRole", "AXSheet"}, {"AXChildren", {button("Save")}}};
    AccessibilitySimulated tree(pid, app(json::array({
                                         window("Doc", json::array({sheet})),
                                         window("Other", json::array({button("Elsewhere")})),
                                         window("Preferences", json::array({button("Apply")}), "AXDialog"),
                                         window("", json::array({button("Tool")}), "AXFloatingWindow"),
                                     })));
    const auto result = readTree(tree);
    EXPECT_EQ(result.windowTitle, "Doc");
    EXPECT_EQ(result.elements,
              (std::vector{seen("button", "Apply", "Preferences"), seen("button", "Tool", std::nullopt),
                           seen("button", "Save", "Dialog")}));
}

// The scripted tree behind a recorder of what the reader says ahead: which elements, in which
// calls, and whether each batch asks about an element said ahead before.
class Ahead final : public Accessibility {
public:
    Ahead(AccessibilitySimulated& tree, bool failing) : tree(tree), failing(failing) {}

    // One entry per call, in call order, so the list shows both how many levels were announced and
    // how large each was.
    std::vector<std::size_t> levels;      // elements per prefetch call
    std::vector<std::string> actionRoles; // of the last call
    int batchesNotAhead = 0;
    // Filled from single and batched queries alike, so a frame counts as asked whichever way the
    // reader fetches it. Being a set, it counts elements and not calls.
    std::unordered_set<AccessibilityElement> framed; // whose AXFrame was asked

    AccessibilityElement applicationElement(std::int32_t p) override { return tree.applicationElement(p); }
    AccessibilityError setMessagingTimeout(const AccessibilityElement& a, double s) override {
        return tree.setMessagingTimeout(a, s);
    }
    AccessibilityError setAttribute(const AccessibilityElement& e, std::string_view n, bool v) override {
        return tree.setAttribute(e, n, v);
    }
    AccessibilityAnswer copyAttribute(const AccessibilityElement& e, std::string_view n) override {
        if (n == "AXFrame")
            framed.insert(e);
        return tree.copyAttribute(e, n);
    }
    AccessibilityResult<std::vector<AccessibilityAnswer>>
    copyAttributes(const AccessibilityElement& e, std::span<const std::string_view> n) override {
        // Elements must have been announced in an earlier `prefetch` by the time their attributes
        // are fetched. The count is expected to stay 0.
        if (!said.contains(e))
            ++batchesNotAhead;
        if (std::find(n.begin(), n.end(), "AXFrame") != n.end())
            framed.insert(e);
        return tree.copyAttributes(e, n);
    }
    AccessibilityResult<std::vector<std::string>> copyActionNames(const AccessibilityElement& e) override {
        return tree.copyActionNames(e);
    }
    void prefetch(std::span<const AccessibilityElement> elements,
                  std::span<const std::string_view> attributes,
                  std::span<const std::string_view> roles) override {
        // Throws before anything is recorded, as a backend does when its bus fails while reading
        // ahead.
        if (failing)
            throw std::runtime_error("bus");
        levels.push_back(elements.size());
        said.insert(elements.begin(), elements.end());
        actionRoles.assign(roles.begin(), roles.end());
        // The expectations run inside each call, so a level that leaves out one of these
        // attributes, or names it twice, fails the test that is running.
        EXPECT_EQ(std::count(attributes.begin(), attributes.end(), "AXChildren"), 1);
        EXPECT_EQ(std::count(attributes.begin(), attributes.end(), "AXFrame"), 1);
    }

private:
    AccessibilitySimulated& tree;
    bool failing;
    std::unordered_set<AccessibilityElement> said;
};

// Compares a plain read with one through the recorder and one whose `prefetch` throws. The three
// results must be equal: reading ahead may change the cost of a read but not what it finds.
TEST(AccessibilityReader, SaysEachLevelAheadOnceAndAFailureThereChangesNothing) {
    json file =
        control("AXMenuBarItem", "File",
                json::array({{{"AXRole", "AXMenu"}, {"AXChildren", {control("AXMenuItem", "New")}}}}));
    // A selected menu bar item is an open one, so its menu is walked and "New" adds a level below
    // the menu.
    file["AXSelected"] = true;
    json group = control("AXGroup", "Options", json::array({button("A"), button("B")}));
    json fixture = app(json::array({window("Doc", json::array({group, button("OK")}))}));
    fixture["AXMenuBar"] = {{"AXRole", "AXMenuBar"}, {"AXChildren", {file}}};
    AccessibilitySimulated tree(pid, fixture);
    const SeenApp plain = readTree(tree);
    // The five are File, OK, A, B and New. If the fixture stopped producing them, the counts below
    // would no longer mean what they say, so the test stops here.
    ASSERT_EQ(plain.elements.size(), 5u); // the group has no press action

    Ahead ahead(tree, false);
    EXPECT_EQ(AccessibilityReader::read(ahead, pid, {}, 1000s, 900, tree.clock()), plain);
    // Menu bar and window; File, group and OK; the menu, A and B; New.
    EXPECT_EQ(ahead.levels, (std::vector<std::size_t>{2, 3, 3, 1}));
    EXPECT_EQ(ahead.batchesNotAhead, 0);
    EXPECT_EQ(ahead.actionRoles, (std::vector<std::string>{"AXStaticText", "AXImage", "AXGroup"}));
    // Places of the window, the menu bar (to find the window that holds it) and the five controls
    // only: a backend need not find the menu's or the group's.
    EXPECT_EQ(ahead.framed.size(), 7u);

    // The exception from `prefetch` must be swallowed without ending the walk, so the full result
    // is expected and not the empty one.
    Ahead failing(tree, true);
    EXPECT_EQ(AccessibilityReader::read(failing, pid, {}, 1000s, 900, tree.clock()), plain);
}

// --- Walk order, menus and contexts --------------------------------------------------------

TEST(AccessibilityReader, WalksTheMenuBarFirstAndOnlyOpenMenus) {
    json newItem = control("AXMenuItem", "New");
    json openItem = control("AXMenuItem", "Open\u2026");
    json file = control("AXMenuBarItem", "File",
                        json::array({{{"AXRole", "AXMenu"}, {"AXChildren", {newItem, openItem}}}}));
    file["AXSelected"] = true;
    json edit =
        control("AXMenuBarItem", "Edit",
                json::array({{{"AXRole", "AXMenu"}, {"AXChildren", {control("AXMenuItem", "Undo")}}}}));
    // Edit says it is not selected and View says nothing about it. Both count as closed, so Undo
    // and Zoom must not appear although their menus are in the tree.
    edit["AXSelected"] = false;
    json view =
        control("AXMenuBarItem", "View",
                json::array({{{"AXRole", "AXMenu"}, {"AXChildren", {control("AXMenuItem", "Zoom")}}}}));
    json fixture = app(json::array({window("Doc", json::array({button("OK")}))}));
    fixture["AXMenuBar"] = {{"AXRole", "AXMenuBar"}, {"AXChildren", {file, edit, view}}};
    AccessibilitySimulated tree(pid, fixture);

    // The walk goes level by level. The three menu bar items come before OK because the menu bar
    // is queued before the window, and New and Open follow last because they lie one level deeper,
    // inside the File menu.
    EXPECT_EQ(
        readTree(tree).elements,
        (std::vector{seen("menuitem", "File", "Menu bar"), seen("menuitem", "Edit", "Menu bar"),
                     seen("menuitem", "View", "Menu bar"), seen("button", "OK", "Doc"),
                     seen("menuitem", "New", "File menu"), seen("menuitem", "Open\u2026", "File menu")}));
}

TEST(AccessibilityReader, GivesChildrenTheContextOfToolbarsGroupsPopUpsAndTables) {
    // Cut to 60 characters when used as a context: 15 of the 25 four-character pieces are expected
    // below, which is 75 bytes. Counting bytes instead would cut at another place and could split
    // the two-byte ç.
    const std::string longTitle = repeated("Ab\u00e7d", 25); // 100 characters, 125 bytes
    json popUp =
        control("AXPopUpButton", "Size",
                json::array({{{"AXRole", "AXMenu"}, {"AXChildren", {control("AXMenuItem", "Large")}}}}));
    json row =
        control("AXRow", "Row 1", json::array({{{"AXRole", "AXCell"}, {"AXChildren", {button("Edit")}}}}));
    // The visible rows are preferred to the children, so the "Hidden" button listed in AXChildren
    // must not be found.
    json table{{"AXRole", "AXTable"}, {"AXVisibleRows", {row}}, {"AXChildren", {button("Hidden")}}};
    json described{{"AXRole", "AXGroup"}, {"AXDescription", " Sidebar "}, {"AXChildren", {button("Pin")}}};
    // A container with neither title nor description passes on the context it is in, so "Scroll"
    // is in "Doc".
    json plain{{"AXRole", "AXScrollArea"}, {"AXChildren", {button("Scroll")}}};
    // A toolbar gives the fixed context "Toolbar" and ignores its own title "Main".
    json toolbar{{"AXRole", "AXToolbar"}, {"AXTitle", "Main"}, {"AXChildren", {button("Bold")}}};
    json titled{{"AXRole", "AXSplitGroup"}, {"AXTitle", longTitle}, {"AXChildren", {button("Split")}}};
    AccessibilitySimulated tree(
        pid,
        app(json::array({window("Doc", json::array({toolbar, titled, described, plain, popUp, table}))})));

    // Size is the one recorded control directly in the window, so it comes first although the
    // toolbar stands before it. Then come the controls one level down in the order of their
    // containers, then Large inside the pop-up's menu, and Edit last, being the deepest.
    EXPECT_EQ(
        readTree(tree).elements,
        (std::vector{seen("combobox", "Size", "Doc"), seen("button", "Bold", "Toolbar"),
                     seen("button", "Split", repeated("Ab\u00e7d", 15)), seen("button", "Pin", "Sidebar"),
                     seen("button", "Scroll", "Doc"), seen("option", "Row 1", "Doc"),
                     seen("menuitem", "Large", "Size menu"), seen("button", "Edit", "Doc")}));
}

// A column header sorts its table: its context says so after the place it is in.
TEST(AccessibilityReader, AColumnHeaderIsAButtonOfTheColumnHeaders) {
    json header = button("Modified");
    // The sort button subrole is what marks the header. The row beside it in the same table keeps
    // the plain context "Notes".
    header["AXSubrole"] = "AXSortButton";
    json table{{"AXRole", "AXTable"}, {"AXChildren", {header, control("AXRow", "Start Here")}}};
    AccessibilitySimulated tree(pid, app(json::array({window("Notes", json::array({table}))})));

    EXPECT_EQ(readTree(tree).elements, (std::vector{seen("button", "Modified", "Notes column headers"),
                                                    seen("option", "Start Here", "Notes")}));
}

// The menu bar is found as a node of the window here and not through the application's AXMenuBar.
// The items get the same context either way, in place of the window title.
TEST(AccessibilityReader, AMenuBarInsideAWindowGivesItsItemsTheMenuBarContext) {
    json box{{"AXRole", "AXGroup"},
             {"AXChildren", {{{"AXRole", "AXMenuBar"}, {"AXChildren", {control("AXMenuBarItem", "File")}}}}}};
    AccessibilitySimulated tree(pid, app(json::array({window("Doc", json::array({box}))})));
    EXPECT_EQ(readTree(tree).elements, (std::vector{seen("menuitem", "File", "Menu bar")}));
}

// No menu item or pop-up button leads to this menu, so there is no title to build a context like
// "File menu" from, and the fixed text "Pop-up menu" is used.
TEST(AccessibilityReader, AnOpenPopUpMenuOutsideAnyMenuGivesItsItemsAPopUpContext) {
    json menu{{"AXRole", "AXMenu"}, {"AXChildren", {control("AXMenuItem", "Copy")}}};
    AccessibilitySimulated tree(pid, app(json::array({window("Doc", json::array({button("OK")})),
                                                      window("", json::array({menu}), "AXFloatingWindow")})));
    EXPECT_EQ(readTree(tree).elements,
              (std::vector{seen("button", "OK", "Doc"), seen("menuitem", "Copy", "Pop-up menu")}));
}

TEST(AccessibilityReader, APopUpMenusControlsCarryThePopUpsFrameAsTheirWindow) {
    // A pop-over opened from a button: its controls lie on the pop-up, which a capture must find on
    // screen by that frame; the button's own window still holds the button.
    json popover{
        {"AXRole", "AXMenu"},
        {"AXFrame", rect(600, 5, 241, 287)},
        {"AXChildren",
         {{{"AXRole", "AXGroup"},
           {"AXChildren",
            {{{"AXRole", "AXButton"}, {"AXTitle", "About"}, {"AXFrame", rect(610, 20, 100, 20)}}}}}}}};
    json opener = control("AXMenuButton", "Menu", json::array({popover}));
    AccessibilitySimulated tree(pid, app(json::array({window("Doc", json::array({opener}))})));
    const auto result = readTree(tree);
    ASSERT_EQ(result.elements.size(), 2u);
    // `elementWindows` runs parallel to `elements`: the entry at an index is the frame of the
    // window or pop-up holding the control at that index.
    ASSERT_EQ(result.elementWindows.size(), 2u);
    EXPECT_EQ(result.elements[1].name, "About");
    EXPECT_EQ(result.elementWindows[0], (ScreenRect{0, 0, 800, 600}));
    EXPECT_EQ(result.elementWindows[1], (ScreenRect{600, 5, 241, 287}));
}

// --- Roles ---------------------------------------------------------------------------------

struct RoleRow : test::NamedRow {
    std::string role;
    std::string subrole;
    bool pressable = false;
    // The role name handed on, or nullopt where the node must not be recorded at all.
    std::optional<std::string> service;
};

class RoleTable : public testing::TestWithParam<RoleRow> {};

TEST_P(RoleTable, MapsAccessibilityRolesToServiceRoles) {
    const auto& row = GetParam();
    json node = control(row.role, "Name");
    if (!row.subrole.empty())
        node["AXSubrole"] = row.subrole;
    // The press action is placed second, so a check of just the first action name would miss it.
    if (row.pressable)
        node["actions"] = json::array({"AXShowMenu", "AXPress"});
    // The window has no title, which leaves the context empty and lets one expected element serve
    // all the rows.
    AccessibilitySimulated tree(pid, app(json::array({window("", json::array({node}))})));
    const auto elements = readTree(tree).elements;
    if (row.service)
        EXPECT_EQ(elements, std::vector{seen(*row.service, "Name", std::nullopt)});
    else
        EXPECT_EQ(elements, std::vector<SeenElement>{});
}

// A subrole can change the result for the same role: AXButton is a button, but a tab with
// AXTabButton. Images are recorded only when they can be pressed, and then as "other". Cells and
// unknown roles are left out even when pressable. Plain groups without the action give nothing
// either.
INSTANTIATE_TEST_SUITE_P(AccessibilityReader, RoleTable,
                         testing::Values(RoleRow{"Button", "AXButton", "", false, "button"},
                                         RoleRow{"TabButton", "AXButton", "AXTabButton", false, "tab"},
                                         RoleRow{"ColorWell", "AXColorWell", "", false, "button"},
                                         RoleRow{"Link", "AXLink", "", false, "link"},
                                         RoleRow{"TextArea", "AXTextArea", "", false, "textbox"},
                                         RoleRow{"SearchSubrole", "AXTextField", "AXSearchField", false,
                                                 "searchbox"},
                                         RoleRow{"SearchField", "AXSearchField", "", false, "searchbox"},
                                         RoleRow{"CheckBox", "AXCheckBox", "", false, "checkbox"},
                                         RoleRow{"Toggle", "AXCheckBox", "AXToggle", false, "switch"},
                                         RoleRow{"Switch", "AXSwitch", "", false, "switch"},
                                         RoleRow{"Radio", "AXRadioButton", "", false, "radio"},
                                         RoleRow{"RadioTab", "AXRadioButton", "AXTabButton", false, "tab"},
                                         RoleRow{"ComboBox", "AXComboBox", "", false, "combobox"},
                                         RoleRow{"Slider", "AXSlider", "", false, "slider"},
                                         RoleRow{"Incrementor", "AXIncrementor", "", false, "spinbutton"},
                                         RoleRow{"OutlineRow", "AXOutlineRow", "", false, "option"},
                                         RoleRow{"Cell", "AXCell", "", true, std::nullopt},
                                         RoleRow{"PressableImage", "AXImage", "", true, "other"},
                                         RoleRow{"PlainImage", "AXImage", "", false, std::nullopt},
                                         RoleRow{"PlainGroup", "AXGroup", "", false, std::nullopt},
                                         RoleRow{"Unknown", "AXSplitter", "", true, std::nullopt}),
                         test::rowName);

// --- Naming --------------------------------------------------------------------------------

json unnamed(const std::string& role, json children = json::array()) {
    // Like `control`, but with no title at all, so the naming has to look further. It keeps the
    // frame, since without one the node would not be recorded.
    json node{{"AXRole", role}, {"AXFrame", rect(place)}};
    if (!children.empty())
        node["AXChildren"] = std::move(children);
    return node;
}
// Children without a frame are never recorded themselves, so only the named node can be.
json label(const std::string& text) {
    return {{"AXRole", "AXStaticText"}, {"AXValue", text}};
}
json with(json node, const json& attributes) {
    // `node` is a copy, so the caller's fixture is not changed. Attributes that already exist are
    // replaced and others are added, which lets a row override the frame or role set by `control`.
    node.update(attributes);
    return node;
}

struct NameRow : test::NamedRow {
    json node;
    // nullopt means that no name is found, and then the control is not recorded: there is no
    // element with an empty name.
    std::optional<std::string> expected;
};

class Naming : public testing::TestWithParam<NameRow> {};

// The one window holds the one node of the row. Where a name is expected there must be exactly one
// element, so a child recorded by mistake fails the test as well.
TEST_P(Naming, ChoosesTheFirstNameFound) {
    const auto& row = GetParam();
    AccessibilitySimulated tree(pid, app(json::array({window("Doc", json::array({row.node}))})));
    const auto elements = readTree(tree).elements;
    if (row.expected) {
        ASSERT_EQ(elements.size(), 1u);
        EXPECT_EQ(elements[0].name, *row.expected);
    } else {
        EXPECT_EQ(elements, std::vector<SeenElement>{});
    }
}

// Static text is recorded only if it can be pressed, so the rows about static text add this to
// make their names visible.
const json pressable{{"actions", {"AXPress"}}};

// Close and zoom buttons get fixed names. Otherwise the title comes first, then the description,
// then the title element, and help comes last. Before help, typed roles such as text fields try
// the placeholder and never the label inside, while buttons search their children: at most eight
// per node and three levels down. Spaces, including the no-break kind, count as nothing. Names are
// cut at 80 characters, where "e" with its combining accent counts as one, so 100 such pairs
// become 80 pairs and not 40.
INSTANTIATE_TEST_SUITE_P(
    AccessibilityReader, Naming,
    testing::Values(
        NameRow{"CloseButtonIsCloseWindow",
                with(button("close"), {{"AXSubrole", "AXCloseButton"}, {"AXDescription", "close button"}}),
                "Close window"},
        NameRow{"ZoomButtonIsZoomWindow", with(unnamed("AXButton"), {{"AXSubrole", "AXZoomButton"}}),
                "Zoom window"},
        NameRow{"TitleIsTrimmed", with(button("  Save \n"), {{"AXDescription", "Store"}}), "Save"},
        NameRow{"SpacesOnlyTitleFallsToDescription",
                with(button(" \u00a0\t\u2028"), {{"AXDescription", " Store "}}), "Store"},
        // Qt gives a rich-text label's markup as its name, cut off where the reader's limit falls.
        NameRow{
            "MarkupReadsAsItsText",
            button("<html><head><style>p { margin: 0 }</style></head><body><p>Foreign&nbsp;Keys "
                   "<a href=\"https://example.org/#fk\"><img src=\":/icons/whatis\"/></a></p></body></html>"),
            "Foreign Keys"},
        NameRow{"MarkupCutOffInsideATag", button("<html><head/><body><p>Secure Delete <a href=\"https://exa"),
                "Secure Delete"},
        NameRow{"EntitiesOfMarkupAreDecoded", button("<p>Fish &amp; Chips &#x2192; &#8364;5 &lt;b&gt;</p>"),
                "Fish & Chips \u2192 \u20ac5 <b>"},
        NameRow{"PlainTextKeepsItsAmpersandsAndTags", button("Fish &amp; <Chips>"), "Fish &amp; <Chips>"},
        NameRow{"AnInlineImageIsNoPartOfTheName", button("Auto Vacuum \ufffc"), "Auto Vacuum"},
        NameRow{"SpacesOnlyNamesCountAsMissing", with(button("   "), {{"AXDescription", "\n"}}),
                std::nullopt},
        NameRow{"TitleElementValue",
                with(unnamed("AXSlider"), {{"AXTitleUIElement", label(" Width ")}, {"AXHelp", "Drag"}}),
                "Width"},
        NameRow{
            "LabelBeforeAPopUpButtonsValue",
            with(button("1920 × 1080"), {{"AXRole", "AXPopUpButton"}, {"AXTitleUIElement", label("Size:")}}),
            "Size:"},
        NameRow{"PopUpButtonWithoutLabelKeepsItsTitle", with(button("A4"), {{"AXRole", "AXPopUpButton"}}),
                "A4"},
        NameRow{"TypedRoleUsesPlaceholderNotInnerLabel",
                with(unnamed("AXTextField", json::array({label("Inner")})),
                     {{"AXPlaceholderValue", "Search mail"}}),
                "Search mail"},
        NameRow{"TypedRoleFallsToHelp",
                with(unnamed("AXTextField", json::array({label("Inner")})), {{"AXHelp", "Type here"}}),
                "Type here"},
        NameRow{"TypedRoleWithoutPlaceholderOrHelpIsUnnamed",
                unnamed("AXTextArea", json::array({label("Inner")})), std::nullopt},
        NameRow{"StaticTextValue", with(unnamed("AXStaticText"), with(pressable, {{"AXValue", " Status "}})),
                "Status"},
        NameRow{"StaticTextBlankValueTriesNothingElse",
                with(unnamed("AXStaticText", json::array({label("Inner")})),
                     with(pressable, {{"AXValue", " "}, {"AXHelp", "Tip"}})),
                std::nullopt},
        // GTK 4 names what it has no name for after its class.
        NameRow{
            "ARowsClassNameGivesWayToTheLabelInside",
            with(control("AXRow", "Gjs_SidebarRow"),
                 {{"AXChildren", json::array({unnamed("AXGroup", json::array({unnamed("AXImage"),
                                                                              label("Recently Used")}))})}}),
            "Recently Used"},
        NameRow{"ARowsClassNameStaysWhereOnlyClassNamesAreInside",
                with(control("AXRow", "Gjs_SidebarRow"),
                     {{"AXChildren", json::array({{{"AXRole", "AXImage"}, {"AXTitle", "GtkImage"}}})}}),
                "Gjs_SidebarRow"},
        NameRow{"AButtonsClassNameGivesWayToTheLabelInside",
                with(button("GtkButton"), {{"AXChildren", json::array({label("π")})}}), "π"},
        // gnome-text-editor's "Open" menu button.
        NameRow{"AMenuButtonsClassNameSaysWhatItDoes",
                with(button("GtkMenuButton"), {{"AXChildren", json::array({label("Open")})}}),
                "GtkMenuButton"},
        NameRow{"InnerLabelFromAStaticChild",
                unnamed("AXButton", json::array({unnamed("AXImage"), label("Print")})), "Print"},
        NameRow{"InnerLabelSkipsTypedChildren",
                unnamed("AXButton",
                        json::array({{{"AXRole", "AXTextField"}, {"AXTitle", "Field"}}, label("Go")})),
                "Go"},
        NameRow{"InnerLabelDoesNotEnterUnnamedStaticText",
                with(unnamed("AXButton",
                             json::array({{{"AXRole", "AXStaticText"}, {"AXChildren", {label("Deep")}}}})),
                     {{"AXHelp", "Help"}}),
                "Help"},
        NameRow{
            "InnerLabelThreeLevelsDown",
            unnamed("AXButton",
                    json::array({unnamed(
                        "AXGroup",
                        json::array({unnamed("AXGroup", json::array({{{"AXRole", "AXImage"},
                                                                      {"AXDescription", "Third"}}}))}))})),
            "Third"},
        NameRow{"InnerLabelNotFourLevelsDown",
                unnamed("AXButton",
                        json::array({unnamed(
                            "AXGroup", json::array({unnamed(
                                           "AXGroup", json::array({unnamed(
                                                          "AXGroup", json::array({label("Fourth")}))}))}))})),
                std::nullopt},
        NameRow{"InnerLabelLooksAtEightChildren",
                unnamed("AXButton", json::array({unnamed("AXImage"), unnamed("AXImage"), unnamed("AXImage"),
                                                 unnamed("AXImage"), unnamed("AXImage"), unnamed("AXImage"),
                                                 unnamed("AXImage"), unnamed("AXImage"), label("Ninth")})),
                std::nullopt},
        NameRow{"HelpIsTheLastResort", with(unnamed("AXButton"), {{"AXHelp", " Shows more "}}), "Shows more"},
        NameRow{"LongTitleIsCutTo80Characters", button(repeated("x", 200)), repeated("x", 80)},
        NameRow{"CutKeepsCombiningMarks", button(repeated("e\u0301", 100)), repeated("e\u0301", 80)}),
    test::rowName);

// --- Frames --------------------------------------------------------------------------------

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Used as a frame coordinate that must be rejected and, in AZeroOrInvalidBudgetReadsNoNode, as a
// budget that never runs out.
constexpr double inf = std::numeric_limits<double>::infinity();

// `frame` is given to both the window and its button. `windowRect` is what the window must report,
// and `recorded` tells whether the button is large enough to be kept, which is a separate rule.
struct FrameRow : test::NamedRow {
    AccessibilityRect frame;
    std::optional<ScreenRect> windowRect;
    bool recorded = false;
};

class Frames : public testing::TestWithParam<FrameRow> {};

// With the same frame on both, the button can never lie outside its window, so only the frame's
// own validity and size decide. A recorded button must report the same standardised rectangle as
// the window.
TEST_P(Frames, StandardisesAndBoundsFrames) {
    const auto& row = GetParam();
    json fixture = app(json::array({window("Doc", json::array({with(button("OK"), {{"id", "ok"}})}))}));
    AccessibilitySimulated tree(pid, fixture);
    tree.set("Doc", "AXFrame", AccessibilityValue(row.frame));
    tree.set("ok", "AXFrame", AccessibilityValue(row.frame));

    const auto result = readTree(tree);

    EXPECT_EQ(result.windowRect, row.windowRect);
    if (row.recorded) {
        ASSERT_EQ(result.elements.size(), 1u);
        EXPECT_EQ(result.elements[0].rect, row.windowRect);
    } else {
        EXPECT_EQ(result.elements, std::vector<SeenElement>{});
    }
}

// A negative size is turned round: x 100 with width -20 becomes x 80 with width 20, and y 50 with
// height -10 becomes y 40 with height 10. Coordinates and sizes must stay under 100000 in
// magnitude, so -99999.5 passes and 100000 does not. A side of 3 is valid for a window but too
// small for a control, which needs 4 by 4.
INSTANTIATE_TEST_SUITE_P(
    AccessibilityReader, Frames,
    testing::Values(
        FrameRow{"ThreeByFortyIsTooThin", {1, 2, 3, 40}, ScreenRect{1, 2, 3, 40}, false},
        FrameRow{"FortyByThreeIsTooFlat", {1, 2, 40, 3}, ScreenRect{1, 2, 40, 3}, false},
        FrameRow{"FourByFourIsEnough", {1, 2, 4, 4}, ScreenRect{1, 2, 4, 4}, true},
        FrameRow{"NegativeSizeIsStandardised", {100, 50, -20, -10}, ScreenRect{80, 40, 20, 10}, true},
        FrameRow{"JustUnderTheBound", {-99999.5, 0, 50, 50}, ScreenRect{-99999.5, 0, 50, 50}, true},
        FrameRow{"CoordinateOfTheBound", {100000, 0, 50, 50}, std::nullopt, false},
        FrameRow{"NegativeCoordinateOfTheBound", {0, -100000, 50, 50}, std::nullopt, false},
        FrameRow{"HugeSize", {0, 0, 50, 1e12}, std::nullopt, false},
        FrameRow{"NotANumber", {0, 0, nan, 50}, std::nullopt, false},
        FrameRow{"Infinite", {0, inf, 50, 50}, std::nullopt, false}),
    test::rowName);

// The text holds four plausible numbers, yet it is not parsed: a frame that is not a rectangle
// value counts as missing. The window then has no place, and the button is not recorded.
TEST(AccessibilityReader, AFrameOfAnotherKindIsAbsent) {
    json odd = button("OK");
    odd["AXFrame"] = "10 10 80 20";
    AccessibilitySimulated tree(
        pid, app(json::array({with(window("Doc", json::array({odd})), {{"AXFrame", 5}})})));
    const auto result = readTree(tree);
    EXPECT_EQ(result.windowRect, std::nullopt);
    EXPECT_EQ(result.elements, std::vector<SeenElement>{});
}

// --- States --------------------------------------------------------------------------------

struct StateRow : test::NamedRow {
    json node;
    std::string service;
    // nullopt means that no flag applies. The reader must then give no state at all, not an
    // ElementState whose flags are empty.
    std::optional<ElementState> state;
};

class States : public testing::TestWithParam<StateRow> {};

// The nodes are titled "Name" in an untitled window, so role and state are the parts that vary
// between rows.
TEST_P(States, ReportsFlagsThatHoldAndNeverFalseOnes) {
    const auto& row = GetParam();
    AccessibilitySimulated tree(pid, app(json::array({window("", json::array({row.node}))})));
    EXPECT_EQ(readTree(tree).elements, std::vector{seen(row.service, "Name", std::nullopt, row.state)});
}

ElementState checked(bool value) {
    return ElementState{.checked = value};
}

// Numbers are truncated before the test for zero: 2 is checked, 0.5 becomes 0 and is unchecked,
// and the text "1" gives no flag. Selected and disabled appear only when true, whereas checked and
// expanded are also reported when false, because there false says that the control is off or
// collapsed. In the last row AXEnabled false is what makes the third member, `disabled`, true.
INSTANTIATE_TEST_SUITE_P(
    AccessibilityReader, States,
    testing::Values(
        StateRow{"CheckBoxValueTwoIsChecked", with(control("AXCheckBox", "Name"), {{"AXValue", 2}}),
                 "checkbox", checked(true)},
        StateRow{"CheckBoxValueZeroIsUnchecked", with(control("AXCheckBox", "Name"), {{"AXValue", 0}}),
                 "checkbox", checked(false)},
        StateRow{"FractionTruncatesToUnchecked", with(control("AXCheckBox", "Name"), {{"AXValue", 0.5}}),
                 "checkbox", checked(false)},
        StateRow{"CheckBoxTextValueHasNoChecked", with(control("AXCheckBox", "Name"), {{"AXValue", "1"}}),
                 "checkbox", std::nullopt},
        StateRow{"ToggleIsACheckedSwitch",
                 with(control("AXCheckBox", "Name"), {{"AXSubrole", "AXToggle"}, {"AXValue", 1}}), "switch",
                 checked(true)},
        StateRow{"RadioValueOne", with(control("AXRadioButton", "Name"), {{"AXValue", 1}}), "radio",
                 checked(true)},
        StateRow{"ButtonValueIsNotChecked", with(button("Name"), {{"AXValue", 1}}), "button", std::nullopt},
        StateRow{"SelectedRow", with(control("AXRow", "Name"), {{"AXSelected", true}}), "option",
                 ElementState{.selected = true}},
        StateRow{"UnselectedRowHasNoFlag", with(control("AXRow", "Name"), {{"AXSelected", false}}), "option",
                 std::nullopt},
        StateRow{"CheckedMenuItem", with(control("AXMenuItem", "Name"), {{"AXValue", 1}}), "menuitem",
                 checked(true)},
        StateRow{"SelectedMenuItemHasNoFlag", with(control("AXMenuItem", "Name"), {{"AXSelected", true}}),
                 "menuitem", std::nullopt},
        StateRow{"EnabledHasNoFlag", with(button("Name"), {{"AXEnabled", true}}), "button", std::nullopt},
        StateRow{"Disabled", with(button("Name"), {{"AXEnabled", false}}), "button",
                 ElementState{.disabled = true}},
        StateRow{"EnabledAsNumberIsIgnored", with(button("Name"), {{"AXEnabled", 0}}), "button",
                 std::nullopt},
        StateRow{"CollapsedIsReported",
                 with(control("AXDisclosureTriangle", "Name"), {{"AXExpanded", false}}), "button",
                 ElementState{.expanded = false}},
        StateRow{"AllTogether",
                 with(control("AXCheckBox", "Name"),
                      {{"AXValue", 1}, {"AXSelected", true}, {"AXEnabled", false}, {"AXExpanded", true}}),
                 "checkbox", ElementState{true, true, true, true}}),
    test::rowName);

// --- Bounds --------------------------------------------------------------------------------

json buttons(int count, const std::string& prefix = "B") {
    // Names run from prefix 0 upwards in list order, so a test can tell from a name where the walk
    // stopped.
    json list = json::array();
    for (int i = 0; i < count; ++i)
        list.push_back(button(prefix + std::to_string(i)));
    return list;
}

TEST(AccessibilityReader, LimitBoundsTheElements) {
    AccessibilitySimulated tree(pid, app(json::array({window("Doc", buttons(5))})));
    EXPECT_EQ(readTree(tree, {}, 1000s, 0).elements, std::vector<SeenElement>{});
    // With a limit of 0 the walk must not begin: no batch of attributes is asked of the app.
    EXPECT_EQ(tree.calls().copyAttributes, 0);

    const auto two = readTree(tree, {}, 1000s, 2);
    EXPECT_EQ(two.elements, (std::vector{seen("button", "B0", "Doc"), seen("button", "B1", "Doc")}));
    // The window's title is still reported when the limit ends the walk early.
    EXPECT_EQ(two.windowTitle, "Doc");
}

// The tree has 1 window, 400 groups and 4000 buttons, 4401 nodes in total. The window and the
// groups are examined first, which leaves 3599 of the 4000 nodes for buttons. The limit of 100000
// elements keeps that bound from ending the walk earlier.
TEST(AccessibilityReader, ExaminesAtMost4000Nodes) {
    json groups = json::array();
    for (int i = 0; i < 400; ++i)
        groups.push_back(unnamed("AXGroup", buttons(10)));
    AccessibilitySimulated tree(pid, app(json::array({window("Doc", groups)})));

    const auto result = readTree(tree, {}, 1000s, 100000);

    EXPECT_EQ(result.elements.size(), 4000u - 1 - 400); // the window and the groups are not recorded
    // A batch of each node, and of each control its place.
    EXPECT_EQ(tree.calls().copyAttributes, 4000 + static_cast<int>(result.elements.size()));
}

// 450 children are cut to the first 400, so the last one read is B399. The element limit is set
// far above that, so the cut comes from the bound on children.
TEST(AccessibilityReader, AppendsAtMost400ChildrenPerNode) {
    AccessibilitySimulated tree(pid, app(json::array({window("Doc", buttons(450))})));
    const auto elements = readTree(tree, {}, 1000s, 100000).elements;
    ASSERT_EQ(elements.size(), 400u);
    EXPECT_EQ(elements.back().name, "B399");
}

TEST(AccessibilityReader, DescendsAtMost40Levels) {
    // Level n holds a button at depth n and the group of level n + 1.
    json level = json::array({button("Deepest")});
    // Built from the inside out: the last pass makes the window's own children, "At 1" and the
    // group of level 2. "At 41" and "Deepest" then lie at depths 41 and 42, beyond the 40 levels
    // walked.
    for (int depth = 41; depth >= 1; --depth)
        level = json::array({button("At " + std::to_string(depth)), unnamed("AXGroup", level)});
    AccessibilitySimulated tree(pid, app(json::array({window("Doc", level)})));

    const auto elements = readTree(tree).elements;

    ASSERT_EQ(elements.size(), 40u);
    EXPECT_EQ(elements.front().name, "At 1");
    EXPECT_EQ(elements.back().name, "At 40");
}

// Each call to one of the 50 buttons costs 0.05 s of scripted time. A single call for each already
// comes to 2.5 s, so a budget of 1.2 s has to end the walk part-way, with what was read so far
// kept.
TEST(AccessibilityReader, StopsAtTheBudgetOnASlowApp) {
    json slow = json::array();
    for (int i = 0; i < 50; ++i)
        slow.push_back(with(button("B" + std::to_string(i)), {{"delay", 0.05}}));
    AccessibilitySimulated tree(pid, app(json::array({window("Doc", slow)})));
    const auto start = tree.now();

    const auto result = readTree(tree, {}, 1.2s);

    EXPECT_GT(result.elements.size(), 0u);
    EXPECT_LT(result.elements.size(), 50u);
    // Two calls a button (the batch and "AXExpanded"): no node starts after the deadline.
    EXPECT_LT(tree.now() - start, 1.2s + 0.1s);

    // The same tree under a budget that suffices gives all 50, which shows that the time and
    // nothing in the fixture cut the first read short.
    AccessibilitySimulated patient(pid, app(json::array({window("Doc", slow)})));
    EXPECT_EQ(readTree(patient, {}, 10s).elements.size(), 50u);
}

// The 2 s batch returns after the 1.2 s deadline. The name would have to come from the label
// inside, which takes more calls, so the button stays unnamed and is left out. With 10 s the same
// button is found as "Print".
TEST(AccessibilityReader, SkipsFallbackNamingOnceTheDeadlineHasPassed) {
    // The batch of this button alone outlasts the budget; its name needs the fallback.
    json late = with(unnamed("AXButton", json::array({label("Print")})), {{"delay", 2.0}});
    AccessibilitySimulated tree(pid, app(json::array({window("Doc", json::array({late}))})));
    EXPECT_EQ(readTree(tree, {}, 1.2s).elements, std::vector<SeenElement>{});

    AccessibilitySimulated patient(pid, app(json::array({window("Doc", json::array({late}))})));
    EXPECT_EQ(readTree(patient, {}, 10s).elements, std::vector{seen("button", "Print", "Doc")});
}

TEST(AccessibilityReader, AZeroOrInvalidBudgetReadsNoNode) {
    AccessibilitySimulated tree(pid, app(json::array({window("Doc", buttons(3))})));
    // NaN compares false with everything, so a check written as "deadline passed" would let it run
    // without end. It has to be treated like zero and negative budgets.
    for (const auto budget : {0.0, -1.0, nan}) {
        const auto result = readTree(tree, {}, std::chrono::duration<double>(budget));
        EXPECT_EQ(result.elements, std::vector<SeenElement>{});
        EXPECT_EQ(result.windowTitle, "Doc");
    }
    // Checked before the unlimited read below, which does make such calls on the same tree.
    EXPECT_EQ(tree.calls().copyAttributes, 0);
    EXPECT_EQ(readTree(tree, {}, std::chrono::duration<double>(inf)).elements.size(), 3u);
}

// --- What is shown -------------------------------------------------------------------------

// A long table in an 800 × 600 window scrolled to row `top`: row i lies at y = 20 (i - top), its
// link and button inside it. `hidden(i)` says which rows the app marks as not shown.
json table(int rows, const std::function<bool(int)>& hidden, double windowHeight = 600, int top = 0) {
    json list = json::array();
    for (int i = 0; i < rows; ++i) {
        const auto n = std::to_string(i);
        // With `top` at 600, row 600 lies at y 0, row 599 at -20 and row 629 at 580. Rows above
        // the scrolled part therefore have negative places.
        const double y = 20.0 * (i - top);
        // The cell keeps the frame `place`, inside the window, so whether a row's controls are
        // read depends on the row and on the controls, not on the cell.
        json cell = unnamed(
            "AXCell", json::array({with(control("AXLink", "Open " + n), {{"AXFrame", rect(10, y, 60, 16)}}),
                                   with(button("Delete " + n), {{"AXFrame", rect(80, y, 60, 16)}})}));
        // AXHidden is written for each row, false included, so a shown row says so explicitly.
        list.push_back(with(control("AXRow", "Row " + n, json::array({cell})),
                            {{"AXFrame", rect(0, y, 800, 20)}, {"AXHidden", hidden(i)}}));
    }
    return with(window("Page", json::array({unnamed("AXTable", list)})),
                {{"AXFrame", rect(0, 0, 800, windowHeight)}});
}

// Keeps the order of the elements, which the tests on order rely on.
std::vector<std::string> names(const SeenApp& result) {
    std::vector<std::string> out;
    for (const auto& element : result.elements)
        out.push_back(element.name);
    return out;
}

bool has(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

TEST(AccessibilityReader, LeavesOutWhatTheAppDoesNotShowWithAllItHolds) {
    // Shown rows first on the page, then scrolled to its middle, past the children walked of a node.
    struct Case {
        int first;
    };
    // 600 lies beyond the 400 children walked of one node. Hidden rows must not use up that
    // number, or the rows shown after them would never be reached.
    for (const Case c : {Case{0}, Case{600}}) {
        SCOPED_TRACE(c.first);
        auto page = table(
            1500, [&](int i) { return i < c.first || i >= c.first + 30; }, 600, c.first);
        // The hidden rows' places say nothing: an app gives what it does not show made-up ones.
        for (auto& row : page["AXChildren"][0]["AXChildren"])
            if (row["AXHidden"] == true) {
                // The made-up places lie inside the 800 × 600 window, so the check against the
                // window's bounds would keep these rows. AXHidden alone can rule them out, and it
                // must rule out the link and button inside as well.
                row["AXFrame"] = rect(0, 300, 800, 20);
                for (auto& control : row["AXChildren"][0]["AXChildren"])
                    control["AXFrame"] = rect(10, 300, 60, 16);
            }
        AccessibilitySimulated tree(pid, app(json::array({page})));
        const auto result = names(readTree(tree));
        const auto n = [&](int i) { return std::to_string(c.first + i); };
        // Each of the 30 shown rows gives three elements: the row, its link and its button.
        EXPECT_EQ(result.size(), 30u * 3);
        // The first and last shown rows are the ones an error of one in the range would lose. The
        // two checks after the loop look just past each end.
        for (const int i : {0, 29}) {
            EXPECT_TRUE(has(result, "Row " + n(i)));
            EXPECT_TRUE(has(result, "Open " + n(i)));
            EXPECT_TRUE(has(result, "Delete " + n(i)));
        }
        EXPECT_FALSE(has(result, "Open " + n(30)));
        EXPECT_FALSE(has(result, "Row " + n(-1)));
    }
}

TEST(AccessibilityReader, LeavesOutControlsWhollyOutsideTheirWindowWithAllTheyHold) {
    // An app that marks nothing hidden: rows below the window's bottom (y 600) are left out,
    // also their children that claim a place inside it; a row across the edge is read.
    auto page = table(40, [](int) { return false; });
    // The children are moved to y 100, inside the window. If they were judged by their own frame,
    // those of the rows below the edge would be kept, so the row's place has to decide for them.
    for (auto& row : page["AXChildren"][0]["AXChildren"])
        for (auto& control : row["AXChildren"][0]["AXChildren"])
            control["AXFrame"] = rect(10, 100, 60, 16);
    // Row 29 would end exactly at the bottom edge, 580 + 20 = 600. Moved to 590 it reaches 610 and
    // crosses the edge, and it still has to be read. Row 30 starts at 600 and is wholly outside.
    page["AXChildren"][0]["AXChildren"][29]["AXFrame"] = rect(0, 590, 800, 20);
    AccessibilitySimulated tree(pid, app(json::array({page})));
    const auto result = names(readTree(tree));
    EXPECT_EQ(result.size(), 30u * 3);
    EXPECT_TRUE(has(result, "Delete 29"));
    EXPECT_FALSE(has(result, "Row 30"));
    EXPECT_FALSE(has(result, "Open 39"));

    // An empty frame says nothing of where what it holds lies.
    page["AXChildren"][0]["AXChildren"][35]["AXFrame"] = rect(0, 0, 0, 0);
    AccessibilitySimulated empty(pid, app(json::array({page})));
    EXPECT_TRUE(has(names(readTree(empty)), "Open 35"));
}

TEST(AccessibilityReader, OfMoreThanACaptureSendsTheControlsThatActComeFirst) {
    // 150 shown rows, each with a link and a button: 450 elements.
    AccessibilitySimulated tree(pid, app(json::array({table(
                                         150, [](int) { return false; }, 3000)})));
    const auto result = readTree(tree);
    ASSERT_EQ(result.elements.size(), 450u);
    ASSERT_EQ(result.elementWindows.size(), 450u);
    // The 300 links and buttons are moved to the front and keep their order among themselves, so
    // the last of them, at index 299, is "Delete 149". The 150 rows follow from index 300.
    EXPECT_EQ(result.elements[0].name, "Open 0");
    EXPECT_EQ(result.elements[1].name, "Delete 0");
    EXPECT_EQ(result.elements[299].name, "Delete 149");
    EXPECT_EQ(result.elements[300].name, "Row 0");
    EXPECT_EQ(result.elements[300].role, "option");
    // The frames must be reordered or filled in step with the elements, since the two lists are
    // matched by index.
    EXPECT_EQ(result.elementWindows[300], (ScreenRect{0, 0, 800, 3000}));

    // Within what a capture sends, the walk's order stands: each row before its controls.
    AccessibilitySimulated few(pid, app(json::array({table(20, [](int) { return false; })})));
    EXPECT_EQ(names(readTree(few)).front(), "Row 0");
}

// Passes every call on to a scripted tree and keeps the deadline the reader sets.
class DeadlineKept final : public test::ForwardingAccessibility {
public:
    using ForwardingAccessibility::ForwardingAccessibility;
    // Stays empty if the reader never sets a deadline, which is what the second half of the test
    // looks for.
    std::optional<std::chrono::steady_clock::time_point> deadline;

    void setDeadline(const AccessibilityElement&, std::chrono::steady_clock::time_point end) override {
        deadline = end;
    }
};

TEST(AccessibilityReader, BoundsTheBackendByItsDeadlineOnTheSteadyClock) {
    AccessibilitySimulated tree(pid, app(json::array({window("Doc", buttons(3))})));
    DeadlineKept kept(tree);
    // No clock is passed to `read`, so real time is used. The moment the deadline is computed lies
    // somewhere between this line and the last check, so it is bounded from both sides by 1.2 s
    // after each.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(AccessibilityReader::read(kept, pid, {}, 1.2s).elements.size(), 3u);
    ASSERT_TRUE(kept.deadline);
    EXPECT_GE(*kept.deadline, before + 1.2s);
    EXPECT_LE(*kept.deadline, std::chrono::steady_clock::now() + 1.2s);

    // A clock of the caller's own is not the backend's.
    DeadlineKept scripted(tree);
    // Times on the tree's scripted clock cannot be compared with steady-clock times, so no
    // deadline may be handed to the backend when the caller supplies a clock.
    AccessibilityReader::read(scripted, pid, {}, 1.2s, 900, tree.clock());
    EXPECT_FALSE(scripted.deadline);
}

} // namespace
} // namespace kestrio
