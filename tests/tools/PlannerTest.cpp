/*
 * Gives a Planner hand-made descriptions of a window, a goal and past clicks, and checks the one
 * next step it answers. Small builders make the elements and history entries, request() joins them
 * into a DesktopStepRequest, and said() turns the resulting step into a line of text that the
 * tables compare by its start. The table rows run without a memory folder, so each depends on its
 * own request and the word file. The memory tests pass a folder and plan several times, so there
 * the order of the calls matters: an earlier request teaches what a later one uses. The last tests
 * work on the memory file itself, with two processes, a size limit and broken content.
 */
#include "tools/stepd/Planner.h"
#include "tools/stepd/planner/Keypad.h"
#include "tools/stepd/planner/Memory.h"

#include "support/RowName.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace kestrio::stepd {
namespace {

using test::rowName;

// The path comes from the build. The expected steps rest on the words in this file as much as on
// the planner, so a change to it can change the outcome of rows below.
const std::filesystem::path wordsFile = KESTRIO_PLANNER_WORDS;

// An element without a state is not the same as one that reads off: many rows depend on whether a
// control reports a check mark or an expanded state at all. Elements made without y share one box
// at the top, so rows about order on the screen pass y or set the box afterwards.
DesktopElement element(std::string ref, std::string role, std::string name, std::string context,
                       std::optional<ElementState> state = {}, double y = 0) {
    // The fields are filled by position, and the state stands before the context here although the
    // parameters come in the other order.
    return DesktopElement{std::move(ref), std::move(role),    std::move(name),
                          state,          std::move(context), Box{10, y, 40, 16}};
}

// Sets only the check mark. checked(false) means a toggle that reads off, where an empty state
// means no toggle at all.
ElementState checked(bool on) {
    return ElementState{.checked = on};
}

ElementState disabled() {
    return ElementState{.disabled = true};
}

// The sample app's window with its menus closed.
std::vector<DesktopElement> closedMenus() {
    // The refs e1, e2 and e3 are what "Open the File menu", "Open the Edit menu" and "Open the
    // View menu" point at throughout the table. An open menu is shown by further elements whose
    // context is "File menu" and the like, so this list alone means that none is open.
    return {
        element("e1", "menuitem", "File", "Menu bar"), element("e2", "menuitem", "Edit", "Menu bar"),
        element("e3", "menuitem", "View", "Menu bar"), element("e4", "button", "New", "Toolbar"),
        element("e5", "button", "Save", "Toolbar"),    element("e6", "textbox", "Search", "Kestrio Sample"),
    };
}

// Works on copies, so a row can extend a window without changing it for others. Refs are not
// checked for duplicates: a row has to choose ones the base window does not use, or its expected
// ref would not tell which control was meant.
std::vector<DesktopElement> with(std::vector<DesktopElement> list, std::vector<DesktopElement> more) {
    list.insert(list.end(), more.begin(), more.end());
    return list;
}

std::vector<DesktopElement> fileMenu() {
    // The menu bar stays in the list while a menu is open, and its File item carries no state. The
    // context of the six items is what says that the menu is open.
    return with(closedMenus(), {
                                   element("f1", "menuitem", "New", "File menu"),
                                   element("f2", "menuitem", "Open…", "File menu"),
                                   element("f3", "menuitem", "Save", "File menu"),
                                   element("f4", "menuitem", "Save As…", "File menu"),
                                   element("f5", "menuitem", "Export as PDF…", "File menu"),
                                   element("f6", "menuitem", "Quit", "File menu"),
                               });
}

std::vector<DesktopElement> viewMenu(bool toolBarOn) {
    // Three kinds of item: a toggle the caller sets, a toggle that is on in every use, and an item
    // without a state. Rows about turning off the list rely on "Show List" being on.
    return with(closedMenus(),
                {
                    element("v1", "menuitem", "Show Tool Bar", "View menu", checked(toolBarOn)),
                    element("v2", "menuitem", "Show List", "View menu", checked(true)),
                    element("v3", "menuitem", "Colour Scheme…", "View menu"),
                });
}

// A calculator's keys, named as gnome-calculator names them ("7 7").
std::vector<DesktopElement> keypadWindow() {
    std::vector<DesktopElement> keys;
    // Digits keep themselves in the ref and signs get a letter: "7" becomes ref k7 with the name
    // "7 7", and "×" becomes kx with the name "× ×". There is no division key, which one of the
    // rows depends on.
    for (const char* key : {"7", "8", "×", "+", "(", ")", "="})
        keys.push_back(element(std::string("k") + (std::string(key) == "×"   ? "x"
                                                   : std::string(key) == "+" ? "p"
                                                   : std::string(key) == "(" ? "o"
                                                   : std::string(key) == ")" ? "c"
                                                   : std::string(key) == "=" ? "e"
                                                                             : key),
                               "button", std::string(key) + " " + key, "Keypad"));
    return keys;
}

// gnome-system-monitor's header bar: a menu button and the switcher of its pages.
std::vector<DesktopElement> pageSwitcher(bool menuOpen = false) {
    // The menu button comes first and the three pages after it. Processes is the page open now, as
    // its radio button is the checked one.
    std::vector<DesktopElement> list{
        element("m1", "switch", "Menu", "System Monitor", checked(menuOpen)),
        element("r1", "radio", "Processes", "System Monitor", checked(true)),
        element("r2", "radio", "Resources", "System Monitor", checked(false)),
        element("r3", "radio", "File Systems", "System Monitor", checked(false))};
    list[0].box = Box{475, 40, 29, 38};
    // Puts the pages side by side with their edges touching: x is 45, then 172, then 299, each 127
    // wide, so the row ends at 426, left of the menu button at 475. The loop starts at 1 to leave
    // that button where it is.
    for (std::size_t i = 1; i < list.size(); ++i)
        list[i].box = Box{45 + 127.0 * static_cast<double>(i - 1), 40, 127, 38};
    return list;
}

DesktopHistoryEntry clicked(std::string sign, std::string name) {
    // The ref is "e1" whatever was clicked, so the sign and the name are what tell one click from
    // another. Rows where the ref decides overwrite it in the entry.
    PointStep p{std::move(sign), ExpectedAction{"click", {}, std::move(name)}, "e1", {}, {}};
    // The outcome is a click that was made, and both titles are the sample window's. Rows about a
    // click in some other window set the entry's window themselves.
    return DesktopHistoryEntry{DesktopStep::point(std::move(p)), DesktopOutcome::done(), "Kestrio Sample",
                               "Kestrio Sample"};
}

DesktopStepRequest request(std::string goal, std::vector<DesktopElement> elements,
                           std::vector<DesktopHistoryEntry> history = {}) {
    DesktopStepRequest r;
    // The key and the guide id are fixed and the same in all requests, so requests differ by goal,
    // elements and history, and by what a row changes afterwards.
    r.appKey = "ks_test";
    r.guideId = "6f1c2b1e-6f0e-4a53-9d0c-0e1d2c3b4a59";
    r.goal = std::move(goal);
    r.app = DesktopApp{"Kestrio Sample", "kestrio-sampleapp", {}};
    // The window is titled like the app. Rows about dialogs replace the title after the call,
    // which is how the request shows that another window is in front.
    r.window = DesktopWindow{"Kestrio Sample", 1000, 800};
    // The field is optional in the request: an empty list is still a list, while the NoElements
    // row resets it to have none.
    r.elements = std::move(elements);
    r.history = std::move(history);
    return r;
}

// What a step says, in one line: "point e5 Click Export as PDF…", "done ...", "ask a|b".
std::string said(const DesktopStep& step) {
    // as() gives a null pointer for a step of another kind, so the kinds are tried one after the
    // other. A missing ref prints as "?", and the look-ahead follows after " > ", as in "point k7
    // Click 7 > Click ×".
    if (const auto* p = step.as<PointStep>()) {
        std::string out = "point " + p->ref.value_or("?") + " " + p->sign;
        if (p->next)
            out += " > " + p->next->sign;
        return out;
    }
    if (const auto* a = step.as<DesktopStep::Answer>())
        return "answer " + a->ref.value_or("") + " " + a->message;
    if (const auto* a = step.as<DesktopStep::Ask>()) {
        std::string out = "ask";
        // A bar closes every choice, the last one too, so two choices read "ask A| B|". The
        // question itself is left out.
        for (const auto& c : a->choices.value_or(std::vector<std::string>{}))
            out += " " + c + "|";
        return out;
    }
    if (const auto* d = step.as<DesktopStep::Done>())
        return "done " + d->message;
    // Reached when the step is none of the kinds above, and used without a check. A new kind of
    // step needs its own branch before this line.
    const auto* g = step.as<DesktopStep::GiveUp>();
    return "give_up " + g->reason + " " + g->message;
}

struct StepRow : test::NamedRow {
    // A function and not a finished request, so the request is built when its test runs and not
    // when the table is set up.
    std::function<DesktopStepRequest()> request;
    std::string expected; // the start of said(step)
};

// Rows need no shared set-up, so the request and the expected text are all a row consists of.
class PlannerSteps : public testing::TestWithParam<StepRow> {};

TEST_P(PlannerSteps, AnswersTheRequest) {
    // No memory folder and a new planner for each row, so nothing seen in one row can help or
    // disturb another.
    Planner planner(std::nullopt, wordsFile);
    const auto r = GetParam().request();
    const std::string out = said(planner.plan(r));
    // Only the start is compared, which lets a row say "done" or "give_up not_found" and leave the
    // wording open. It also means that a look-ahead after the expected text goes unnoticed. When
    // the step's text is shorter than expected, substr returns all of it and the comparison fails.
    EXPECT_EQ(out.substr(0, GetParam().expected.size()), GetParam().expected) << out;
    // The same request gets the same step.
    EXPECT_EQ(said(planner.plan(r)), out);
}

// {"File", "Edit"} becomes two clicks signed "Open the File menu" and "Open the Edit menu", in
// that order. The last one matters most, since some rows turn on whether that menu did open.
std::vector<DesktopHistoryEntry> menusOpened(std::vector<std::string> names) {
    std::vector<DesktopHistoryEntry> out;
    for (auto& name : names)
        out.push_back(clicked("Open the " + name + " menu", name));
    return out;
}

// The name of a row states the rule it guards. Many rules are held in place by two rows with
// nearly the same request and different answers, so after a change to the word file or to the
// planner, look at the neighbours of a failing row as well.
INSTANTIATE_TEST_SUITE_P(
    Planner, PlannerSteps,
    testing::Values(
        StepRow{"OpensTheMenuTheGoalBelongsTo",
                [] { return request("How do I export this as a PDF?", closedMenus()); },
                "point e1 Open the File menu"},
        StepRow{"PointsIntoTheOpenMenu", [] { return request("export as pdf", fileMenu()); },
                "point f5 Click Export as PDF…"},
        StepRow{"CaseAndPunctuationDoNotMatter", [] { return request("EXPORT... as PDF!!", fileMenu()); },
                "point f5 Click Export as PDF…"},
        StepRow{"SynonymsAreAlternatives", [] { return request("exit the program", fileMenu()); },
                "point f6 Click Quit"},
        StepRow{"NewNameIsSaveAs", [] { return request("save it under a new name", fileMenu()); },
                "point f4 Click Save As…"},
        StepRow{"SpellingVariants", [] { return request("change the color scheme", viewMenu(false)); },
                "point v3 Click Colour Scheme…"},
        StepRow{"OnIntentTurnsOn", [] { return request("turn on the toolbar", viewMenu(false)); },
                "point v1 Turn on Show Tool Bar"},
        StepRow{"AlreadyOnIsAnswered", [] { return request("show the tool bar", viewMenu(true)); },
                "answer v1 Show Tool Bar is already on."},
        StepRow{"OffIntentOnACheckedItem", [] { return request("hide the list", viewMenu(true)); },
                "point v2 Turn off Show List"},
        StepRow{"DisabledIsAnsweredWithWhy",
                [] {
                    // Every menu has been opened and an item of the View menu is in sight, so
                    // there is no place left that could hold an enabled "Save All". Only then is
                    // the greyed-out button given as the answer.
                    return request("save all",
                                   with(closedMenus(),
                                        {element("t1", "button", "Save All", "Toolbar", disabled()),
                                         element("v1", "menuitem", "Show List", "View menu", checked(true))}),
                                   menusOpened({"File", "Edit", "View"}));
                },
                "answer t1 Save All is greyed out"},
        StepRow{"ADisabledControlWaitsForTheMenuThatMayHoldAnEnabledOne",
                [] {
                    // The same goal and the same greyed-out button as in the row above, but
                    // without any history. The File menu may still hold an enabled one, so it is
                    // opened first.
                    return request("save all", with(closedMenus(), {element("t1", "button", "Save All",
                                                                            "Toolbar", disabled())}));
                },
                "point e1 Open the File menu"},
        StepRow{"JoinedWordsMatch",
                [] {
                    // The goal has two words where the control's name has one. "Tick" also asks
                    // for on, which shows in the sign.
                    return request("tick the check button",
                                   {element("c1", "checkbox", "checkbutton", "Window", checked(false))});
                },
                "point c1 Turn on checkbutton"},
        StepRow{"OrdinalAndRoleHint",
                [] {
                    // The order is by height on the screen and not by place in the list: c2 is at
                    // 100, c3 at 200 and c1 at 300, so the second is c3. The radio button at 150
                    // would be the second if it were counted, so the row also checks that "check
                    // button" limits the count to check boxes.
                    return request("the second check button",
                                   {element("c1", "checkbox", "checkbutton", "Window", checked(false), 300),
                                    element("c2", "checkbox", "checkbutton", "Window", checked(false), 100),
                                    element("c3", "checkbox", "checkbutton", "Window", checked(false), 200),
                                    element("r1", "radio", "radiobutton", "Window", checked(false), 150)});
                },
                "point c3 Click checkbutton"},
        StepRow{"RoleHintPrefersTheTab",
                [] {
                    // "Export as PDF…" is in the open File menu and shares the word too. The word
                    // "tab" in the goal is what decides for the tab.
                    return request("open the export tab",
                                   with(fileMenu(), {element("t1", "tab", "Export", "Preferences")}));
                },
                "point t1 Click Export"},
        StepRow{"TiesAreAsked",
                [] {
                    // Both items fit "export" equally well and nothing in the goal separates them,
                    // so the choices offered are the full names of the two.
                    return request(
                        "export",
                        with(closedMenus(), {element("x1", "menuitem", "Export as PNG…", "File menu"),
                                             element("x2", "menuitem", "Export as JPEG…", "File menu")}));
                },
                "ask Export as PNG…| Export as JPEG…|"},
        StepRow{"TheAnswerToAnAskIsPointedAt",
                [] {
                    // The same window as in the row above. The history now ends with the question
                    // and its answer, and the answer is the exact text of one of the choices.
                    auto r =
                        request("export", with(closedMenus(),
                                               {element("x1", "menuitem", "Export as PNG…", "File menu"),
                                                element("x2", "menuitem", "Export as JPEG…", "File menu")}));
                    r.history.push_back(
                        {DesktopStep::ask("Which one do you mean?",
                                          std::vector<std::string>{"Export as PNG…", "Export as JPEG…"}),
                         DesktopOutcome::answered("Export as JPEG…"), "Kestrio Sample", "Kestrio Sample"});
                    return r;
                },
                "point x2 Click Export as JPEG…"},
        StepRow{"ClickedTargetIsDone",
                [] {
                    // The menu has closed after the click and the item is out of sight, so there
                    // is no state to read; the click is taken as the end.
                    return request("export as pdf", closedMenus(),
                                   {clicked("Click Export as PDF…", "Export as PDF…")});
                },
                "done"},
        StepRow{"ALookAheadStepIsReadByItsSign",
                [] {
                    // Takes the option out of the expected action, so only the sign "Click Export
                    // as PDF…" tells what was clicked. The name in the expected message has to
                    // come from there.
                    auto entry = clicked("Click Export as PDF…", "");
                    entry.step.as<PointStep>()->expect.option.reset();
                    return request("export as pdf", closedMenus(), {entry});
                },
                "done Done: Export as PDF… is clicked."},
        StepRow{"DoneReadsTheToggledState",
                [] {
                    // The toggle is still in sight after the click and now reads on, so the
                    // message speaks of its state and not only of a click.
                    return request("turn on the toolbar", viewMenu(true),
                                   {clicked("Turn on Show Tool Bar", "Show Tool Bar")});
                },
                "done Done: Show Tool Bar is on."},
        StepRow{"AClickThatDidNotTakeIsPointedAgain",
                [] {
                    // The same click as in the row above, but the toggle still reads off. The step
                    // is given once more; a later row shows that this happens no more than once.
                    return request("turn on the toolbar", viewMenu(false),
                                   {clicked("Turn on Show Tool Bar", "Show Tool Bar")});
                },
                "point v1 Turn on Show Tool Bar"},
        StepRow{"ARadioButtonStillOffIsNotDone",
                [] {
                    // A radio button that reads off after its click was not chosen. The rule for
                    // toggles thus holds for a choice between several as well.
                    return request("switch to the dark theme",
                                   {element("r1", "radio", "Dark", "Theme", checked(false))},
                                   {clicked("Click Dark", "Dark")});
                },
                "point r1 Click Dark"},
        StepRow{"DoneLooksAtTheClickedOneOfSeveralOfAName",
                [] {
                    // Two boxes share one name, so the entry needs the ref of the one that was
                    // clicked in place of the builder's "e1". By name alone c1, which is on, could
                    // pass for it; c2 still reads off, so the goal is not reached.
                    auto entry = clicked("Turn on checkbutton", "checkbutton");
                    entry.step.as<PointStep>()->ref = "c2";
                    return request("turn on the second check button",
                                   {element("c1", "checkbox", "checkbutton", "Window", checked(true), 100),
                                    element("c2", "checkbox", "checkbutton", "Window", checked(false), 200)},
                                   {entry});
                },
                "point c2 Turn on checkbutton"},
        StepRow{"OrdinalsMatchNumbersInNames",
                [] {
                    // The three stand at the same height, so position cannot tell which is third.
                    // The number in the name has to do it.
                    return request("show the third page",
                                   {element("p1", "radio", "Page 1", "Window", checked(true)),
                                    element("p2", "radio", "Page 2", "Window", checked(false)),
                                    element("p3", "radio", "Page 3", "Window", checked(false))});
                },
                "point p3 Click Page 3"},
        StepRow{"JoinedRoleWords",
                [] {
                    // "link button" shares the word "button" with the goal. "togglebutton" has
                    // both words written as one, and it is the better fit.
                    return request("turn on the toggle button",
                                   {element("l1", "button", "link button", "Window"),
                                    element("t1", "switch", "togglebutton", "Window", checked(false))});
                },
                "point t1 Turn on togglebutton"},
        StepRow{"ATextFieldIsNoTargetForAPartOfTheGoal",
                [] {
                    // The field shares "document" with the goal, but typing into it prints
                    // nothing. With no control for "print" in sight, the search starts in the File
                    // menu.
                    return request(
                        "print the document",
                        with(closedMenus(), {element("d1", "textbox", "Document", "Kestrio Sample")}));
                },
                "point e1 Open the File menu"},
        StepRow{
            "ASynonymInSightWaitsForTheMenuOfTheTypedWord",
            [] { return request("exit", with(closedMenus(), {element("c1", "button", "Close", "Dock")})); },
            "point e1 Open the File menu"},
        // Of two other words for "exit", the one listed nearer it is taken without a question.
        StepRow{"ASynonymIsTakenOnceThatMenuIsSearched",
                [] { return request("exit", with(fileMenu(), {element("c1", "button", "Close", "Dock")})); },
                "point f6 Click Quit"},
        StepRow{"AGtkMenuBarIsMenuItemsOfTheWindow",
                [] {
                    // The menus have the window's title as their context where other rows have
                    // "Menu bar". They still count as menus to open, and "find" leads to the one
                    // called Search.
                    return request("find and replace",
                                   {element("m1", "menuitem", "File", "Untitled - Editor"),
                                    element("m2", "menuitem", "Search", "Untitled - Editor")});
                },
                "point m2 Open the Search menu"},
        StepRow{"TheFirstOnOrOffWordDecides",
                [] {
                    // The goal has "stop" and also "checking", which resembles a word for turning
                    // a box on. "Stop" comes first, so the box is turned off.
                    return request("stop checking my spelling",
                                   {element("c1", "checkbox", "Check spelling while typing", "Preferences",
                                            checked(true))});
                },
                "point c1 Turn off Check spelling while typing"},
        StepRow{"AMenuButtonIsNoneOfTheOrdinals",
                [] {
                    // The button called Menu is the topmost switch, at 3. Counting it would make
                    // it the first toggle button, so the first is t1 at 50 and the second would be
                    // t2.
                    return request("turn on the first toggle button",
                                   {element("m1", "switch", "Menu", "Window", checked(false), 3),
                                    element("t1", "switch", "togglebutton", "Window", checked(false), 50),
                                    element("t2", "switch", "togglebutton", "Window", checked(true), 90)});
                },
                "point t1 Turn on togglebutton"},
        StepRow{"AMenuThatDidNotOpenIsClickedAgain",
                [] {
                    // Edit was clicked last, but no item with the context "Edit menu" is in sight.
                    // It is clicked again before the View menu is tried, and File, which was
                    // clicked earlier, is left alone.
                    return request("frobnicate", closedMenus(), menusOpened({"File", "Edit"}));
                },
                "point e2 Open the Edit menu"},
        StepRow{"SettingsIsNotTheVerbSet",
                [] {
                    // Cutting "settings" down to a stem would give "set" and bring "Set Up…" into
                    // play. The expected step shows that the two stay apart.
                    return request(
                        "open the settings",
                        with(closedMenus(), {element("s1", "menuitem", "Set Up…", "File menu"),
                                             element("s2", "menuitem", "Settings…", "File menu")}));
                },
                "point s2 Click Settings…"},
        StepRow{"TheSettingsDialogBeforeMenusWithNothingForTheGoal",
                [] {
                    // The Edit menu is open and has nothing with "comments". File and View have
                    // not been tried, yet the settings dialog comes first, as neither of them has
                    // anything to do with the goal.
                    return request(
                        "include comments",
                        with(closedMenus(), {element("m1", "menuitem", "Undo", "Edit menu"),
                                             element("m2", "menuitem", "Preferences…", "Edit menu")}),
                        menusOpened({"Edit"}));
                },
                "point m2 Open Preferences…"},
        StepRow{"ASignOfAnotherServiceIsNoneOfOurs",
                [] {
                    // The last click has a sign in a form this planner does not write, and its
                    // option is removed as well. It must not be read as a click on the goal's
                    // item, nor hide that the item is in sight, so the item is pointed at again.
                    std::vector<DesktopHistoryEntry> history{
                        clicked("Click Export as PDF…", "Export as PDF…"),
                        clicked("Press the big red button", "")};
                    history.back().step.as<PointStep>()->expect.option.reset();
                    return request("export as pdf", fileMenu(), history);
                },
                "point f5 Click Export as PDF…"},
        StepRow{"AnAskAfterAMenu",
                [] {
                    // The menu click is no longer the last entry, and the user's answer "z" is
                    // none of the choices. No File item is in sight, yet File is not opened a
                    // second time as in the row about a menu that did not open; the search goes on
                    // with Edit.
                    auto history = menusOpened({"File"});
                    history.push_back({DesktopStep::ask("Which?", std::vector<std::string>{"x", "y"}),
                                       DesktopOutcome::answered("z"), "Kestrio Sample", "Kestrio Sample"});
                    return request("frobnicate", closedMenus(), history);
                },
                "point e2 Open the Edit menu"},
        StepRow{"AtMostTwoClicksOnOneControl",
                [] {
                    // Two clicks on the same toggle and it still reads off. A third would change
                    // nothing, so the reason given is no_effect and not not_found.
                    return request("turn on the toolbar", viewMenu(false),
                                   {clicked("Turn on Show Tool Bar", "Show Tool Bar"),
                                    clicked("Turn on Show Tool Bar", "Show Tool Bar")});
                },
                "give_up no_effect"},
        StepRow{"AToggleThatReadsUnchangedIsPointedAtAgain",
                [] {
                    return request("turn on the toolbar", viewMenu(false),
                                   {clicked("Turn on Show Tool Bar", "Show Tool Bar")});
                },
                "point v1 Turn on Show Tool Bar"},
        // eog's pop-over: its toggles never change the state they read.
        StepRow{"AToggleOfAnOpenPopOverThatReadsUnchangedIsDone",
                [] {
                    // Compare the row above: there the unchanged toggle is an item of a menu, here
                    // the menu button next to it is pressed, which says that a pop-over is open.
                    // In that case the click is believed and not the state.
                    return request(
                        "show the image gallery",
                        {element("m1", "switch", "Menu", "first.png", checked(true)),
                         element("g1", "checkbox", "Image Gallery", "first.png", checked(false), 20)},
                        {clicked("Turn on Image Gallery", "Image Gallery")});
                },
                "done Done: Image Gallery is on."},
        StepRow{"TurningOffIsNoButtonThatSharesOnlyTheThing",
                [] {
                    // "Zoom In" shares only the circumstance, "when zoomed in", and clicking it
                    // would stop nothing. The menu button is the way on.
                    return request("stop smoothing images when zoomed in",
                                   {element("m1", "switch", "Menu", "first.png", checked(false)),
                                    element("z1", "button", "Zoom In", "first.png", {}, 20)});
                },
                "point m1 Open the main menu"},
        StepRow{"AButtonNamingTheTurningOffIsIt",
                [] {
                    // The counterpart of the row above: here the button is called after the very
                    // act of stopping, so there is no reason to look in the menu.
                    return request("stop the timer",
                                   {element("m1", "switch", "Menu", "Clocks", checked(false)),
                                    element("z1", "button", "Stop", "Clocks", {}, 20)});
                },
                "point z1 Click Stop"},
        // pcmanfm-qt: "New Tab" on its tool bar and in its File menu, "Folder" in "Create New".
        StepRow{"AToolBarsControlWithPartOfTheGoalWaitsForTheMenuOfThatPart",
                [] {
                    // "New Tab" has the word "new" but nothing of the folder. Since a menu may
                    // hold the whole goal, File is opened before the half-fitting button is
                    // offered.
                    return request("make a new folder here",
                                   {element("e1", "menuitem", "File", "Menu bar"),
                                    element("e2", "menuitem", "Edit", "Menu bar"),
                                    element("t1", "button", "New Tab", "Toolbar", {}, 20)});
                },
                "point e1 Open the File menu"},
        StepRow{"ASubmenuThatFitsAsWellComesFirst",
                [] {
                    // Now the File menu is open. "New Tab" and "Create New" share the same word
                    // with the goal, and the second reads as collapsed, so it is a submenu that
                    // may hold the folder.
                    return request("make a new folder here",
                                   {element("e1", "menuitem", "File", "Menu bar"),
                                    element("f1", "menuitem", "New Tab", "File menu", {}, 20),
                                    element("f2", "menuitem", "Create New", "File menu",
                                            ElementState{.expanded = false}, 40)},
                                   {clicked("Open the File menu", "File")});
                },
                "point f2 Open Create New"},
        // meld's pop-over: its View page leads back by a "View" button at its top.
        StepRow{"APageOfAPopOverWithNothingForTheGoalIsLeftByItsBackButton",
                [] {
                    // The pressed menu button says that the pop-over is open, and the last click
                    // went to its View page. Fullscreen has nothing to do with line numbers, so
                    // the button that led here is clicked once more, with a sign that says why.
                    return request(
                        "turn on line numbers",
                        {element("m1", "switch", "Menu", "Meld", checked(true)),
                         element("b1", "button", "View", "Meld", {}, 20),
                         element("c1", "checkbox", "Fullscreen", "Meld", checked(false), 40)},
                        {clicked("Open the main menu", "Menu"), clicked("Open the View menu", "View")});
                },
                "point b1 Click View to go back"},
        StepRow{"APageOfThePopOverOpenNowComesBeforeAnotherMenu",
                [] {
                    // The window has two buttons called Menu. The one at x = 1080 is pressed and
                    // so is the open one; the one at 380 has not been tried. The pages of the open
                    // pop-over come first, since clicking elsewhere would close it.
                    auto left = element("m2", "switch", "Menu", "Meld", checked(false));
                    left.box = Box{380, 0, 29, 38};
                    auto main = element("m1", "switch", "Menu", "Meld", checked(true));
                    main.box = Box{1080, 0, 29, 38};
                    return request("swap the two files around",
                                   {main, left, element("b1", "button", "View", "Meld", {}, 60),
                                    element("b2", "button", "Preferences", "Meld", {}, 80)},
                                   {clicked("Open the main menu", "Menu")});
                },
                "point b1 Open the View menu"},
        // gnome-text-editor's pop-over page: its item at the top leads back.
        StepRow{"AGtk4PopOverPageWithNothingForTheGoalIsLeftByItsItem",
                [] {
                    // The last click opened the page named by its first item. That item is still
                    // there and reads as collapsed, but a second click on it leads back instead of
                    // further in.
                    return request("switch to dark mode",
                                   {element("p1", "menuitem", "Spaces Per Tab", "GtkStackPage",
                                            ElementState{.expanded = false}),
                                    element("p2", "menuitem", "4", "GtkStackPage", checked(false), 20)},
                                   {clicked("Open the View menu", "View"),
                                    clicked("Open Spaces Per Tab", "Spaces Per Tab")});
                },
                "point p1 Click Spaces Per Tab to go back"},
        StepRow{"ADialogsOpenerOnATooBarIsTheGoalsWay",
                [] {
                    // Nothing here names a photo. A tool bar button whose name is the verb of the
                    // goal is taken at once and the File menu is not opened for it.
                    return request("open a photo", {element("e1", "menuitem", "File", "Menu bar"),
                                                    element("t1", "button", "Open...", "Toolbar", {}, 20)});
                },
                "point t1 Click Open..."},
        // geany's Document menu.
        StepRow{"WhatFollowsInsteadOfIsWhatIsThereNow",
                [] {
                    // "Replace Spaces with Tabs…" has both nouns but does the opposite, as "tabs"
                    // follows "instead of" and so is what the user wants to leave. "Indent Type"
                    // shares the verb and is a submenu that may hold the choice.
                    return request(
                        "I want to indent with spaces instead of tabs",
                        with(closedMenus(),
                             {element("d1", "menuitem", "Replace Spaces with Tabs…", "Document menu"),
                              element("d2", "menuitem", "Indent Type", "Document menu",
                                      ElementState{.expanded = false}, 20)}),
                        {clicked("Open the Document menu", "Document")});
                },
                "point d2 Open Indent Type"},
        // pluma's Preferences.
        StepRow{"AControlNamingWhatIsThereNowTheSameWayIsIt",
                [] {
                    // Here the control has "instead of tabs" in its own name, so it goes the same
                    // way as the goal and the words count for it. "Show spaces" shares one word
                    // only. The goal has no word for on, so the sign says Click.
                    return request("use spaces instead of tabs when I indent",
                                   {element("c1", "checkbox", "Show spaces", "Editor", checked(false)),
                                    element("c2", "checkbox", "Insert spaces instead of tabs", "Editor",
                                            checked(false), 20)});
                },
                "point c2 Click Insert spaces instead of tabs"},
        // lxterminal's Style page.
        StepRow{"WhatIsThereNowIsTheThingAfterItsArticle",
                [] {
                    // Block is the choice set now and Underline the wanted one. The article in
                    // "instead of a block" must not hide which word names the present state, or
                    // the checked button could be taken for the target.
                    auto r =
                        request("I want an underline cursor instead of a block",
                                {element("t1", "tab", "Style", "LXTerminal", ElementState{.selected = true}),
                                 element("t2", "tab", "Display", "LXTerminal", {}, 20),
                                 element("r1", "radio", "Underline", "LXTerminal", checked(false), 40),
                                 element("r2", "radio", "Block", "LXTerminal", checked(true), 60)},
                                {clicked("Open Preferences", "Preferences")});
                    r.window.title = "Preferences";
                    return r;
                },
                "point r1 Click Underline"},
        StepRow{"RenamingIsGivingAName",
                [] {
                    // "Rename" is not in the item's name. It has to be understood as giving a
                    // name, and then "tab" confirms it.
                    return request(
                        "rename this tab",
                        with(closedMenus(), {element("t1", "menuitem", "Name Tab", "Tabs menu"),
                                             element("t2", "menuitem", "Copy", "Tabs menu", {}, 20)}));
                },
                "point t1 Click Name Tab"},
        StepRow{"TheGoalGoesOnAfterWhatIsThereNow",
                [] {
                    return request(
                        "use spaces instead of tabs when I indent",
                        {element("c1", "checkbox", "Show spaces", "Editor", checked(false)),
                         element("c2", "checkbox", "Indent with spaces", "Editor", checked(false), 20)});
                },
                "point c2 Click Indent with spaces"},
        // gedit's Tools page: nothing fits, one control comes near.
        StepRow{"ANearControlOfAPopOverPageComesBeforeGoingBack",
                [] {
                    // No control fits counting words, but "Document Statistics" shares "document".
                    // Compare the pop-over page without any such control further up, which is left
                    // by its back button.
                    return request(
                        "count the words in this document",
                        {element("m1", "switch", "Menu", "gedit", checked(true)),
                         element("b1", "button", "Tools", "gedit", {}, 20),
                         element("b2", "button", "Sort…", "gedit", {}, 40),
                         element("b3", "button", "Document Statistics", "gedit", {}, 60)},
                        {clicked("Open the main menu", "Menu"), clicked("Open the Tools menu", "Tools")});
                },
                "point b3 Click Document Statistics"},
        // evince's header bar.
        StepRow{"AToggleNamedOptionsOfAThingIsAMenuButton",
                [] {
                    // The button reads as a toggle that is off, yet the step opens it as a menu
                    // and does not offer to turn it on. Its name, a thing followed by "options",
                    // is what marks it.
                    return request("print this",
                                   {element("s1", "switch", "Side pane", "sample.pdf", checked(false)),
                                    element("s2", "switch", "File options", "sample.pdf", checked(false), 20),
                                    element("s3", "switch", "Find", "sample.pdf", checked(false), 40)});
                },
                "point s2 Open the File options menu"},
        StepRow{"NextUntriedMenu",
                [] { return request("frobnicate the widgets", fileMenu(), menusOpened({"File"})); },
                "point e2 Open the Edit menu"},
        StepRow{
            "GiveUpNamesTheMenusAndTheNearest",
            [] {
                // The history has clicks for File and Edit only. The View menu is in the message
                // because its items are in sight, so a menu counts as looked in however it was
                // opened.
                return request("export the widgets as svg", viewMenu(false), menusOpened({"File", "Edit"}));
            },
            "give_up not_found I couldn't find \"export the widgets as svg\" here. I looked in the File "
            "menu, the "
            "Edit menu and the View menu."},
        StepRow{"StepCap",
                [] {
                    // Fills the history up to the limit, whatever its value. The entries are all
                    // the same menu, and the message names it once and not once for each click.
                    std::vector<DesktopHistoryEntry> history;
                    for (std::size_t i = 0; i < Planner::maxSteps; ++i)
                        history.push_back(clicked("Open the File menu", "File"));
                    return request("export", closedMenus(), history);
                },
                // Where it looked is said at the cap too.
                "give_up too_many_steps This is taking too many steps, so I stopped. Try asking for a "
                "smaller part of it. I looked in the File menu."},
        StepRow{"AppNameWordsWeighLittle", [] { return request("quit kestrio sample", fileMenu()); },
                "point f6 Click Quit"},
        // With every place searched (a window with no menu), a control with half of the goal is
        // better than giving up; the other half is also in "Create your own puzzle".
        StepRow{"HalfTheGoalBeatsGivingUpOnceEveryMenuIsSearched",
                [] {
                    // "Medium" has one word of the goal and "Create your own puzzle" the other.
                    // The window has no menu to open, so one of them must do, and the word that
                    // tells the options apart wins over the general one.
                    return request(
                        "start a medium puzzle",
                        {element("o1", "option", "Easy", "Select Difficulty", ElementState{.selected = true}),
                         element("o2", "option", "Medium", "Select Difficulty"),
                         element("o3", "option", "Create your own puzzle", "Select Difficulty")});
                },
                "point o2 Click Medium"},
        // A click that opened a window showing a control that fits better is not the end; one
        // named only by other words does not outdo an item that had the typed one.
        StepRow{"AWindowOpenedWithABetterControlIsGoneOnIn",
                [] {
                    // The new window title says that the click on "Print" opened a dialog. Its
                    // "Print to File" covers more of the goal than the clicked item did, so the
                    // guide goes on.
                    auto r = request("print to a file",
                                     {element("p1", "option", "Print to File", "Print"),
                                      element("p2", "button", "Cancel", "Print")},
                                     {clicked("Click Print", "Print")});
                    r.window.title = "Print";
                    return r;
                },
                "point p1 Click Print to File"},
        StepRow{"AWindowOpenedWithOnlyOtherWordsIsTheGoal",
                [] {
                    // The counterpart: the dialog has only "Credits", which is tied to the goal
                    // through other words, while the clicked "About" had the typed one. The click
                    // was the end.
                    auto r =
                        request("show the about box", {element("a1", "switch", "Credits", "About Sample")},
                                {clicked("Click About", "About")});
                    r.window.title = "About Sample";
                    return r;
                },
                "done"},
        // "about" after a person or before whose thing is no About box in the Help menu.
        StepRow{"AboutAsAPrepositionNamesNoAboutBox",
                [] {
                    // Read as a name, "about" would lead to the Help menu. Here it only joins
                    // "warning me" to "my mistakes", and "stop" turns the box off.
                    return request("stop warning me about my mistakes",
                                   {element("h1", "menuitem", "Help", "Menu bar"),
                                    element("w1", "checkbox", "Warnings", "Sudoku", checked(true))});
                },
                "point w1 Turn off Warnings"},
        // gnome-logs: GTK 4 names the nameless parts controls sit in by their classes.
        StepRow{"AClassNameContextSaysNothing",
                [] {
                    // The first button's context contains "Event" inside a class name, which must
                    // not count towards "hardware events". The two nameless buttons get boxes of
                    // their own through their index in the list, so keep the order of the elements
                    // when you change this row.
                    auto r = request("I want to see hardware events",
                                     {element("m1", "button", "GtkMenuButton", "GlEventToolbar"),
                                      element("o1", "option", "Security", "GlCategoryList", {}, 40),
                                      element("o2", "option", "Hardware", "GlCategoryList", {}, 70),
                                      element("m2", "button", "GtkMenuButton", "AdwGizmo")});
                    (*r.elements)[0].box = Box{400, 5, 80, 30};
                    (*r.elements)[3].box = Box{900, 5, 30, 30};
                    return r;
                },
                "point o2 Click Hardware"},
        StepRow{"AnInfoBarsHelpButtonIsNoMenu",
                [] {
                    // "Help" would be a likely menu for a question about shortcuts, but its
                    // context is a message bar in the window. The nameless menu button is opened
                    // in its place.
                    return request("what are the keyboard shortcuts?",
                                   {element("h1", "button", "Help", "GtkInfoBar"),
                                    element("i1", "button", "Ignore", "GtkInfoBar"),
                                    element("m1", "button", "GtkMenuButton", "AdwGizmo")});
                },
                "point m1 Open the main menu"},
        // Both are other words for "who wrote", but Credits is listed nearer it than About is.
        StepRow{"TheAboutBoxsCreditsForWhoWroteIt",
                [] {
                    // Three controls of the About window remain after the click. Unlike the
                    // earlier About row, one of them is closer to the goal than the item clicked,
                    // so there is one more step. Credits reads off, but the sign says Click, as
                    // the goal asks for nothing to be turned on.
                    auto r = request("who wrote this app?",
                                     {element("a1", "switch", "Credits", "About Monitor", checked(false)),
                                      element("a2", "switch", "License", "About Monitor", checked(false)),
                                      element("a3", "button", "Close", "About Monitor")},
                                     {clicked("Click About", "About")});
                    r.window.title = "About Monitor";
                    return r;
                },
                "point a1 Click Credits"},
        // A GTK 3 pop-over's check box reads off whatever it is.
        StepRow{"APopOversToggleThatReadsOffIsShownNotAnsweredFor",
                [] {
                    // The pressed menu button marks the pop-over as open. Since the state cannot
                    // be relied on there, the sign says Click and claims neither on nor off.
                    return request("turn off the sound",
                                   {element("m1", "switch", "Menu", "Four", checked(true)),
                                    element("p1", "checkbox", "Sound", "Four", checked(false))},
                                   {clicked("Open the main menu", "Menu")});
                },
                "point p1 Click Sound"},
        StepRow{"AMenuItemThatReadsOffIsAlreadyOff",
                [] {
                    // The same goal and the same state as in the row above, but on an item of a
                    // real menu. There the state is believed, and the goal is answered without a
                    // click.
                    return request("turn off the sound",
                                   {element("v1", "menuitem", "Sound", "View menu", checked(false))},
                                   {clicked("Open the View menu", "View")});
                },
                "answer v1 Sound is already off."},
        StepRow{"GetOutOfTurnsOff",
                [] {
                    // "Get out of" stands for turning off, and "full screen" has to match
                    // "Fullscreen" written as one word.
                    return request("how do I get out of full screen?",
                                   with(closedMenus(), {element("s1", "menuitem", "Fullscreen",
                                                                "Settings menu", checked(true))}));
                },
                "point s1 Turn off Fullscreen"},
        // The tab clicked names the goal and its page has nothing more for it.
        StepRow{"ATabNamedAfterTheGoalEndsIt",
                [] {
                    // The goal shares no word with the tab's name, so the link between disk space
                    // and file systems comes from other words. The tab now reads as selected,
                    // which confirms the click, and no further control is offered.
                    return request("where can I see how much disk space I have left?",
                                   {element("t1", "tab", "Resources", "System Monitor", ElementState{}),
                                    element("t2", "tab", "File Systems", "System Monitor",
                                            ElementState{.selected = true})},
                                   {clicked("Open the File Systems tab", "File Systems")});
                },
                "done Done: the File Systems tab is open."},
        // The item clicked named the place, the window it opened has the rest of the goal.
        StepRow{"TheWindowAnItemOpenedHasTheRestOfTheGoal",
                [] {
                    // The click was made in the main window, as its window is set to say, while
                    // the request's title is that of the dialog. "Open files search" is used up by
                    // the item clicked; "ignore upper and lower case" remains and fits the check
                    // box.
                    auto history =
                        std::vector{clicked("Click Search for Open Files", "Search for Open Files")};
                    history[0].window = "System Monitor";
                    auto r = request("make the open files search ignore upper and lower case",
                                     {element("d1", "textbox", "Filename", "Search for Open Files"),
                                      element("d2", "checkbox", "Case insensitive matching",
                                              "Search for Open Files", checked(false)),
                                      element("d3", "button", "Find", "Search for Open Files")},
                                     history);
                    r.window.title = "Search for Open Files";
                    return r;
                },
                "point d2 Click Case insensitive matching"},
        // Only to see a page is a tab of its name all the goal asks.
        StepRow{"ATabOpenedToDoSomethingIsWhereItIsDone",
                [] {
                    // The selected tab fits "find", but the goal is to do something and not to see
                    // a page, so opening the tab does not end it. Nothing on the page fits, and
                    // the Edit menu is tried next.
                    return request(
                        "find some text on the page",
                        with(closedMenus(),
                             {element("t1", "tab", "Index", "Assistant", ElementState{}),
                              element("t2", "tab", "Search", "Assistant", ElementState{.selected = true})}),
                        {clicked("Open the Search tab", "Search")});
                },
                "point e2 Open the Edit menu"},
        // "show" says what to do with a control, not which: no "Show Graph" for the gpu.
        StepRow{"AVerbOfShowingAloneNamesNoControl",
                [] {
                    // The three menus have been opened and the last one is in sight, so nothing is
                    // left to try. "Show Graph" shares only the verb, and giving up is better than
                    // pointing at it.
                    return request("show how much gpu each program is using",
                                   with(closedMenus(), {element("o1", "menuitem", "Show Graph", "View menu",
                                                                checked(true))}),
                                   menusOpened({"File", "Edit", "View"}));
                },
                "give_up"},
        // A dialog's tab of the name of one opened in the main window is a page not seen yet.
        StepRow{"ADialogsTabIsNotTheMainWindowsOfItsName",
                [] {
                    // Two tabs have the same name, one in the main window and one in the dialog
                    // that is in front now. The history has a click on the first of them.
                    auto history = std::vector{clicked("Open the File Systems tab", "File Systems"),
                                               clicked("Open Preferences…", "Preferences…")};
                    history[1].window = "System Monitor Preferences";
                    auto r = request(
                        "list every file system, the hidden ones too",
                        {element("t1", "tab", "Processes", "System Monitor Preferences",
                                 ElementState{.selected = true}),
                         element("t2", "tab", "File Systems", "System Monitor Preferences", ElementState{}),
                         element("c1", "button", "Close", "System Monitor Preferences")},
                        history);
                    // Both clicks were made in the main window, while the request's title is the
                    // dialog's. The click on "File Systems" therefore does not count for the tab
                    // of that name in the dialog.
                    r.history[0].window = "System Monitor";
                    r.history[1].window = "System Monitor";
                    r.window.title = "System Monitor Preferences";
                    return r;
                },
                "point t2 Open the File Systems tab"},
        // The leading word is what the goal is about: a noun that some control has is not enough.
        StepRow{"AnAbsentLeadingWordIsNotMatchedByTheRest",
                [] {
                    // "Print" is named by nothing in sight and the menus have been tried. The
                    // check box shares "summary" with the goal but has nothing to do with
                    // printing, so it must not be offered as the nearest.
                    return request("print the summary",
                                   with(fileMenu(), {element("p1", "checkbox", "Open last summary at start",
                                                             "Preferences", checked(true))}),
                                   menusOpened({"File", "Edit", "View"}));
                },
                "give_up not_found"},
        StepRow{"AGenericNounDoesNotOutweighTheThingNamed",
                [] {
                    // The text field is called "Document" and the toggle "Show List". The list is
                    // the thing to be hidden and "document" only describes it, and "don't want to
                    // see" asks for off.
                    return request(
                        "I don't want to see the document list",
                        with(viewMenu(true), {element("d1", "textbox", "Document", "Kestrio Sample")}));
                },
                "point v2 Turn off Show List"},
        // Every control of the window has the app's name in its context.
        StepRow{"AppNameInTheContextDoesNotCount",
                [] {
                    // The Close button sits directly in the window, whose title contains
                    // "Kestrio". If that counted, it would have two reasons to win over "Exit" in
                    // the File menu.
                    return request("exit kestrio",
                                   with(closedMenus(), {element("d1", "button", "Close", "Kestrio Sample"),
                                                        element("x1", "menuitem", "Exit", "File menu")}));
                },
                "point x1 Click Exit"},
        StepRow{"ButtonsOfOneNameSendToTheMenuFirst",
                [] {
                    // Three buttons with one name cannot be told apart, and "Close" may close a
                    // panel as well as the program. Instead of a question with three equal
                    // choices, the File menu is opened.
                    return request("close the program",
                                   with(closedMenus(), {element("d1", "button", "Close", "Kestrio Sample"),
                                                        element("d2", "button", "Close", "Kestrio Sample"),
                                                        element("d3", "button", "Close", "Kestrio Sample")}));
                },
                "point e1 Open the File menu"},
        StepRow{"APressedMenuButtonIsNotClickedAgain",
                [] {
                    // The button reads as pressed, so its menu is open already, and another click
                    // would close it. The tab is the one place left to look, though its name has
                    // nothing of the goal; its context has.
                    return request("about the widgets",
                                   {element("m1", "togglebutton", "Menu", "Header bar", checked(true)),
                                    element("t1", "tab", "page 2", "Widgets")},
                                   menusOpened({"Menu"}));
                },
                "point t1 Open the page 2 tab"},
        StepRow{"AGoalNamingTheMenuIsDoneOnceItIsOpen",
                [] {
                    // Opening the menu was the whole goal. The button reads as pressed after the
                    // click, so the goal is reached and its contents are not searched.
                    return request("turn the main menu on",
                                   {element("m1", "togglebutton", "Menu", "Header bar", checked(true))},
                                   menusOpened({"Menu"}));
                },
                "done Done: the main menu is open."},
        StepRow{"TheWindowTitleNamesTheAppToo",
                [] {
                    // The app is called "linguist", so "qt" is known as part of the name only
                    // through the window title. Otherwise that word would count for the three
                    // Close buttons, which have the title as their context.
                    auto r = request("quit qt linguist", {element("m1", "menuitem", "File", "Menu bar"),
                                                          element("d1", "button", "Close", "Qt Linguist"),
                                                          element("d2", "button", "Close", "Qt Linguist"),
                                                          element("d3", "button", "Close", "Qt Linguist"),
                                                          element("x1", "menuitem", "Exit", "File menu")});
                    r.app.name = "linguist";
                    r.window.title = "Qt Linguist";
                    return r;
                },
                "point x1 Click Exit"},
        StepRow{"AWayOfAskingDoesNotLead",
                [] {
                    // "Go to" only says how the user asks. If "go" were the leading word, the
                    // missing match for it would hold the right page back. "Second" is matched by
                    // the number in the name.
                    return request("go to the second page",
                                   {element("r1", "radio", "Page 1", "Widgets", checked(true)),
                                    element("r2", "radio", "Page 2", "Widgets", checked(false), 20)});
                },
                "point r2 Click Page 2"},
        // A file manager's View menu: "Normal Size" is a zoom, not a group of sizes; "Arrange
        // Items" is the submenu that sorts.
        StepRow{"AGroupIsNamedInThePluralASortIsAnArrangement",
                [] {
                    // "Normal Size" shares "size" with the goal but stands in the singular and
                    // reports no submenu. "Arrange Items" shares no word at all, yet sorting is
                    // arranging, and its collapsed state says that it opens.
                    return request(
                        "sort the files by size",
                        with(closedMenus(), {element("v1", "menuitem", "Normal Size", "View menu"),
                                             element("v2", "menuitem", "Arrange Items", "View menu",
                                                     ElementState{.expanded = false}, 20)}));
                },
                "point v2 Open Arrange Items"},
        StepRow{"ARoleWordAfterAsIsHowItLooks",
                [] {
                    // "Buttons" would otherwise be a hint to look for controls of the button kind.
                    // After "as" it describes the look that is wanted, so it counts as a word of
                    // the name and fits a menu item.
                    return request(
                        "I want the path shown as buttons",
                        with(closedMenus(), {element("l1", "menuitem", "Buttons Style",
                                                     "Location Selector menu", checked(false)),
                                             element("l2", "menuitem", "Entry Style",
                                                     "Location Selector menu", checked(true), 20)}));
                },
                "point l1 Click Buttons Style"},
        StepRow{"AKindOfFileNothingNamesIsAFile",
                [] {
                    // This File menu has no item with "PDF", unlike the one in fileMenu(). "pdf"
                    // can then only be the kind of file to open, and "Open…" is enough of a match.
                    return request("open a pdf",
                                   with(closedMenus(), {element("f1", "menuitem", "New", "File menu"),
                                                        element("f2", "menuitem", "Open…", "File menu")}));
                },
                "point f2 Click Open…"},
        StepRow{"AGoalOfStopWordsNamesTheOneWithOtherWords",
                [] {
                    // With the words for asking left out, "help" is all that remains, and no item
                    // is called that. Of the two items in the Help menu, "Contents" is the one
                    // that other words tie to it.
                    return request(
                        "where is the help",
                        with(closedMenus(), {element("h1", "menuitem", "Contents", "Help menu"),
                                             element("h2", "menuitem", "About", "Help menu", {}, 20)}));
                },
                "point h1 Click Contents"},
        // A header bar's pop-over: its "Help" is a button only named like a menu.
        StepRow{"AButtonNamedLikeAMenuDoesNotHoldBackAControlThatFits",
                [] {
                    // The app's name and the title are both replaced, so that "gedit" in the goal
                    // counts as the name of the app. The button "Help" would be a menu to look in
                    // first if it stood in a menu bar; here "About gedit" is already in sight and
                    // is taken.
                    auto r =
                        request("who made gedit", {element("b1", "button", "Preferences", "gedit"),
                                                   element("b2", "button", "Help", "gedit", {}, 20),
                                                   element("b3", "button", "About gedit", "gedit", {}, 40)});
                    r.app = DesktopApp{"gedit", "gedit", {}};
                    r.window.title = "gedit";
                    return r;
                },
                "point b3 Click About gedit"},
        StepRow{"APhraseOfTheAffinityTableMayStandApartInTheGoal",
                [] {
                    // The word table ties a phrase about counting words to the Tools menu. In the
                    // goal an article stands between the two words, and the phrase must still be
                    // found.
                    return request("count the words in this document",
                                   {element("m1", "menuitem", "Help", "Menu bar"),
                                    element("m2", "menuitem", "Tools", "Menu bar", {}, 20)});
                },
                "point m2 Open the Tools menu"},
        // Its state read back unchanged, but the panel's own controls show: it is on.
        StepRow{"APanelShowingSaysItsToggleIsOn",
                [] {
                    // p2 is a control of the panel itself and can be in sight only while the panel
                    // shows. That outweighs the unchanged state of p1, which would otherwise call
                    // for a second click.
                    return request(
                        "show the side panel",
                        {element("p1", "checkbox", "Side Panel", "gedit", checked(false)),
                         element("p2", "switch", "Change side panel page", "gedit", checked(false), 20)},
                        {clicked("Turn on Side Panel", "Side Panel")});
                },
                "done Done: Side Panel is on."},
        StepRow{"StopWordsMayStandInsideAPhrase", [] { return request("save it as a pdf", fileMenu()); },
                "point f5 Click Export as PDF…"},
        StepRow{"ALoneOnAfterAVerbOfSwitchingIsOn",
                [] { return request("turn the tool bar back on", viewMenu(false)); },
                "point v1 Turn on Show Tool Bar"},
        StepRow{"ALoneOnOfAToolBarAlreadyOnIsAnswered",
                [] { return request("turn the tool bar back on", viewMenu(true)); },
                "answer v1 Show Tool Bar is already on."},
        StepRow{"NumberWordsNameNumbers",
                [] {
                    // "Two" has to match the digit in "Page 2". Compare the ordinals above, which
                    // reach the same kind of name by another way.
                    return request("switch to page two",
                                   {element("r1", "radio", "Page 1", "Widgets", checked(true)),
                                    element("r2", "radio", "Page 2", "Widgets", checked(false), 20)});
                },
                "point r2 Click Page 2"},
        StepRow{"ANamelessControlReadsAsItsClass",
                [] {
                    // The name is only the class of the control, so it is read as "Switch", and
                    // the sign uses that form. "The switch" is here the thing itself and not a way
                    // of asking.
                    return request("flip the switch on",
                                   {element("s1", "checkbox", "GtkSwitch", "Widgets", checked(false)),
                                    element("s2", "button", "GtkButton", "Widgets", {}, 40)});
                },
                "point s1 Turn on Switch"},
        StepRow{"ANamelessMenuButtonIsAMenu",
                [] {
                    // Of two nameless buttons, the class name of the first says that it opens a
                    // menu. The sign calls it the main menu, as a class name would mean nothing to
                    // the user.
                    return request("show the keyboard shortcuts",
                                   {element("m1", "button", "GtkMenuButton", "Header bar"),
                                    element("s2", "button", "GtkButton", "Widgets", {}, 40)});
                },
                "point m1 Open the main menu"},
        StepRow{"AnItemNamedLikeAKnownMenuIsASubmenu",
                [] {
                    // "Convert" reports no expanded state that would mark it as a submenu. Its
                    // name is that of a menu the word table knows, so the sign says Open and not
                    // Click, and the search goes on inside it.
                    return request("make everything uppercase",
                                   with(closedMenus(), {element("c1", "menuitem", "Select All", "Edit menu"),
                                                        element("c2", "menuitem", "Convert", "Edit menu"),
                                                        element("c3", "menuitem", "Move", "Edit menu")}));
                },
                "point c2 Open Convert"},
        StepRow{"AClickThatOpenedASubmenuIsNotDone",
                [] {
                    // Items with the context "Color menu" are in sight, so the click opened a
                    // submenu and the goal is not reached yet. "Blue" is what remains of it.
                    return request("change the colour to blue",
                                   {element("p1", "menuitem", "Color", "Preferences menu"),
                                    element("c1", "menuitem", "Red", "Color menu", {}, 20),
                                    element("c2", "menuitem", "Blue", "Color menu", {}, 40)},
                                   {clicked("Click Color", "Color")});
                },
                "point c2 Click Blue"},
        StepRow{"ALoneDontIsOff",
                [] {
                    // "Don't" has no verb of switching beside it and must still mean off. The goal
                    // says "reopen" where the box says "Open", and the box reads on, so there is
                    // something to turn off.
                    return request(
                        "don't reopen the last document at start",
                        {element("c1", "checkbox", "Open last document at start", "Preferences",
                                 checked(true)),
                         element("t1", "tab", "General", "Preferences", ElementState{.selected = true})});
                },
                "point c1 Turn off Open last document at start"},
        StepRow{"TheOneOpenTabIsContextOfTheWindowsControls",
                [] {
                    // The word "exports" is not in the name of the box and not in its context,
                    // only in the name of the selected tab. That tab says what the page is about,
                    // which confirms the box.
                    auto r = request(
                        "add comments to exports",
                        {element("t1", "tab", "General", "Preferences"),
                         element("t2", "tab", "Export", "Preferences", ElementState{.selected = true}),
                         element("c1", "checkbox", "Include comments", "Preferences", checked(false), 20)});
                    r.window.title = "Preferences";
                    return r;
                },
                "point c1 Turn on Include comments"},
        StepRow{"OnlyTheFirstWordLeads", [] { return request("show the whole list", viewMenu(false)); },
                "answer v2 Show List is already on."},
        StepRow{"AWordNothingHereHasIsLookedForInItsMenu",
                [] { return request("show the recent list", viewMenu(false)); },
                "point e1 Open the File menu"},
        StepRow{"AWayOfAskingNamesNoControl",
                [] {
                    // In contrast to the goal about flipping the switch, "switch to" is a way of
                    // asking here. The nameless control that reads as "Switch" must not be taken
                    // for it.
                    return request("switch to page two",
                                   {element("s1", "checkbox", "GtkSwitch", "Widgets", checked(false)),
                                    element("r1", "radio", "Page 1", "Widgets", checked(true), 20),
                                    element("r2", "radio", "Page 2", "Widgets", checked(false), 40)});
                },
                "point r2 Click Page 2"},
        StepRow{"APopOversPageThatOpensIsLookedIn",
                [] {
                    // This menu button shows that it is open by an expanded state and not by a
                    // check mark. Inside, "New" is an ordinary item, while "Tools" reads as
                    // collapsed and so is a page to open and search.
                    return request(
                        "open the character table",
                        {element("m1", "button", "Main menu", "Header bar", ElementState{.expanded = true}),
                         element("n1", "menuitem", "New", "GtkPopoverContent", {}, 40),
                         element("t1", "menuitem", "Tools", "GtkPopoverContent",
                                 ElementState{.expanded = false}, 60)},
                        {clicked("Open the Main menu", "Main menu")});
                },
                "point t1 Open Tools"},
        // Nothing left to open: the control with what the goal is about, though "offset" is no
        // word of it; a goal that no control has a word of is given up on.
        StepRow{"NothingLeftToOpenTheNearestWithTheGoalsLeadingWord",
                [] {
                    // The one menu is open and has no submenu, so this is the last resort. "Jump"
                    // leads the goal and is in the item's name, which is enough here to prefer the
                    // item to giving up.
                    return request(
                        "jump to a certain offset in the file",
                        {element("m1", "button", "Main menu", "Header bar", ElementState{.expanded = true}),
                         element("j1", "menuitem", "Jump to Byte", "GtkPopoverContent", {}, 40)},
                        {clicked("Open the Main menu", "Main menu")});
                },
                "point j1 Click Jump to Byte"},
        StepRow{"NothingLeftToOpenAndNothingNearIsGivenUp",
                [] {
                    // The same window as in the row above with a goal that shares no word with it.
                    // The last resort must not go as far as offering an item just because it is
                    // the only one.
                    return request(
                        "disassemble this binary into assembly",
                        {element("m1", "button", "Main menu", "Header bar", ElementState{.expanded = true}),
                         element("j1", "menuitem", "Jump to Byte", "GtkPopoverContent", {}, 40)},
                        {clicked("Open the Main menu", "Main menu")});
                },
                "give_up"},
        StepRow{"OfNamelessMenuButtonsTheMainMenuIsAtTheRightEnd",
                [] {
                    // Neither button has a name, so place decides: one is at x = 300 and the other
                    // at 600. The sign calls the right one the main menu.
                    auto modes = element("m1", "button", "GtkMenuButton", "Calculator");
                    modes.box = Box{300, 0, 60, 28};
                    auto main = element("m2", "button", "GtkMenuButton", "AdwGizmo");
                    main.box = Box{600, 0, 28, 28};
                    return request("calculator preferences please", {modes, main});
                },
                "point m2 Open the main menu"},
        StepRow{"ATabNamedAfterTheThingIsWhereItIsDone",
                [] {
                    // "Alarms" is the plural of the goal's noun and the tab is not selected, so it
                    // is opened first. Setting the alarm comes after that.
                    return request(
                        "how do I set an alarm?",
                        {element("t1", "tab", "World", "Clocks", ElementState{.selected = true}),
                         element("t2", "tab", "Alarms", "Clocks", ElementState{.selected = false}, 20)});
                },
                "point t2 Open the Alarms tab"},
        StepRow{"ThenItsActionThere",
                [] {
                    // The same goal one step later. The tab is selected and so has done its part,
                    // and "Add Alarm" on its page is the act that was asked for.
                    return request(
                        "how do I set an alarm?",
                        {element("t1", "tab", "World", "Clocks", ElementState{.selected = false}),
                         element("t2", "tab", "Alarms", "Clocks", ElementState{.selected = true}, 20),
                         element("a1", "button", "Add Alarm", "Clocks", {}, 40)},
                        {clicked("Open the Alarms tab", "Alarms")});
                },
                "point a1 Click Add Alarm"},
        StepRow{"TheLastPageIsNamedSo",
                [] {
                    // Both items have "page". "Last" must not be dropped as a mere ordinal or
                    // filler, because it is the one word that tells them apart.
                    return request(
                        "jump to the last page",
                        with(closedMenus(), {element("g1", "menuitem", "First Page", "Go menu"),
                                             element("g2", "menuitem", "Last Page", "Go menu", {}, 20)}));
                },
                "point g2 Click Last Page"},
        StepRow{"AFindBarOpenedInTheWindowIsDone",
                [] {
                    // The elements are the same as before the click, because nothing of the find
                    // bar is listed. The click on "Find…" still counts as having done what was
                    // asked.
                    return request("search for a word in the pdf", closedMenus(),
                                   {clicked("Open Find…", "Find…")});
                },
                "done"},
        StepRow{"OpeningTheMenuIsTheMenuButtonNotAControlOfTheVerb",
                [] {
                    // The option shares the verb "open" with the goal. The menu is the thing
                    // wanted, though, and the one menu button is called "Actions", so the sign
                    // uses that name.
                    return request("open the menu",
                                   {element("m1", "switch", "Actions", "dconf Editor", checked(false)),
                                    element("o1", "option", "Open path entry", "dconf Editor",
                                            ElementState{.selected = true}, 40)});
                },
                "point m1 Open the Actions menu"},
        // A dialog the guide opened, with a list of its pages.
        StepRow{"ADialogsPagesAreLookedIn",
                [] {
                    // "Main" is selected and the other option is not, which makes the list a
                    // switcher of pages. Nothing names the viewer, so the page not yet seen is
                    // opened. "Save" would end the dialog and is left alone.
                    auto r =
                        request("disable the external viewer",
                                {element("p1", "option", "Main", "Options", ElementState{.selected = true}),
                                 element("p2", "option", "Advanced", "Options", {}, 20),
                                 element("b1", "button", "Save", "Options", {}, 40)},
                                {clicked("Open the Options menu", "Options")});
                    r.window.title = "Options";
                    return r;
                },
                "point p2 Open Advanced"},
        StepRow{"ADialogsPageNamingPartOfTheGoalIsWhereItIs",
                [] {
                    // The same kind of dialog, but here one page is named by the goal itself. The
                    // step opens the page; it does not take its name for the thing to be turned
                    // off.
                    auto r =
                        request("don't show the icon in the system tray",
                                {element("p1", "option", "Main", "Options", ElementState{.selected = true}),
                                 element("p2", "option", "System tray", "Options", {}, 20)},
                                {clicked("Open the Options menu", "Options")});
                    r.window.title = "Options";
                    return r;
                },
                "point p2 Open System tray"},
        StepRow{"ARowOfRadioButtonsIsAPageSwitcher",
                [] { return request("show the memory history", pageSwitcher()); },
                "point m1 Open the main menu"},
        StepRow{"APageSwitchersPagesAreLookedInAfterTheMenu",
                [] {
                    // The main menu is open and has nothing for the goal. Processes is the page
                    // open now, so Resources is the first one not yet looked at.
                    return request("show the memory history",
                                   with(pageSwitcher(true), {element("p1", "menuitem", "Keyboard Shortcuts",
                                                                     "GtkPopoverContent", {}, 80),
                                                             element("p2", "menuitem", "About System Monitor",
                                                                     "GtkPopoverContent", {}, 100)}),
                                   {clicked("Open the main menu", "Menu")});
                },
                "point r2 Open the Resources tab"},
        StepRow{"RadioButtonsInADialogAreNoPages",
                [] {
                    // Takes the menu button out and leaves the three radio buttons. With the title
                    // "Preferences" they are choices of a setting, and opening them one by one to
                    // look would change it.
                    auto list = pageSwitcher();
                    list.erase(list.begin());
                    auto r = request("show the memory history", list,
                                     {clicked("Open Preferences", "Preferences")});
                    r.window.title = "Preferences";
                    return r;
                },
                "give_up"},
        // gnome-system-monitor's "Help" in its main menu shows the manual and closes the pop-over.
        StepRow{"AnItemNamedLikeAMenuThatOpenedNoneDidWhatItSays",
                [] {
                    // After the click neither a menu nor an item called Help is in sight. The name
                    // fits the goal, so the click is taken as done and the menu is not opened
                    // again.
                    return request("open the help manual", pageSwitcher(),
                                   {clicked("Open the Help menu", "Help")});
                },
                "done Done: Help is clicked."},
        StepRow{"AMenuBarsMenuThatDidNotOpenIsOpenedAgain",
                [] {
                    // The same goal and history as in the row above, but now Help is an item of
                    // the menu bar. A menu of the bar that shows no items simply did not open.
                    return request("open the help manual",
                                   with(closedMenus(), {element("h1", "menuitem", "Help", "Menu bar")}),
                                   {clicked("Open the Help menu", "Help")});
                },
                "point h1 Open the Help menu"},
        StepRow{"AMenuNamedMenuIsSaidOnce",
                [] {
                    // The button's own name ends in "menu", so the sign must not add the word
                    // again. The name also keeps its capital, unlike the general wording for a
                    // nameless button.
                    return request("open the preferences",
                                   {element("m1", "button", "Main menu", "Header bar")});
                },
                "point m1 Open the Main menu"},
        StepRow{"ASubmenuOfSubmenusIsATreeOfKinds",
                [] {
                    // The open submenu holds nothing but further submenus and none is called after
                    // the language. Such a menu is a tree of kinds, so its branches are opened in
                    // turn, the first one first, before other menus are tried.
                    return request(
                        "set the syntax highlighting to python",
                        with(closedMenus(), {element("v1", "menuitem", "Highlight Mode", "View menu",
                                                     ElementState{.expanded = true}),
                                             element("h1", "menuitem", "Markup", "Highlight Mode menu",
                                                     ElementState{.expanded = false}, 20),
                                             element("h2", "menuitem", "Scripts", "Highlight Mode menu",
                                                     ElementState{.expanded = false}, 40)}),
                        {clicked("Open the View menu", "View"),
                         clicked("Open Highlight Mode", "Highlight Mode")});
                },
                "point h1 Open Markup"},
        StepRow{"AMenuOfSubmenusIsATreeOfKinds",
                [] {
                    // The same rule one level up: two items of the open Settings menu are
                    // submenus. They are opened in their order before the search moves on to Help.
                    return request("use degrees",
                                   with(closedMenus(),
                                        {element("h1", "menuitem", "Help", "Menu bar"),
                                         element("s1", "menuitem", "Result Format", "Settings menu",
                                                 ElementState{.expanded = false}, 20),
                                         element("s2", "menuitem", "Angle Unit", "Settings menu",
                                                 ElementState{.expanded = false}, 40),
                                         element("s3", "menuitem", "Language…", "Settings menu", {}, 60)}),
                                   {clicked("Open the Settings menu", "Settings")});
                },
                "point s1 Open Result Format"},
        // eog's pop-over: "Help" shows the manual, "Show" a page of panels to show.
        StepRow{"AButtonOnlyNamedLikeAMenuHoldsWhatItsNameSays",
                [] {
                    // Both buttons have names that a menu could have. "Help" must not be opened as
                    // one, while "Show" fits a goal about seeing something and is opened as a page
                    // of the pop-over.
                    return request("I want to see the status bar",
                                   {element("m1", "switch", "Menu", "first.png", checked(true)),
                                    element("b1", "button", "Show", "first.png", {}, 20),
                                    element("b2", "button", "Help", "first.png", {}, 40)},
                                   {clicked("Open the main menu", "Menu")});
                },
                "point b1 Open the Show menu"},
        StepRow{"AJoinedCamelCaseNameIsItsWords",
                [] {
                    // "UnderlineCursor" is split at its capital into two words, which both stand
                    // in the goal. "BlockCursor" has only the second of them.
                    return request("change the cursor to an underline",
                                   with(closedMenus(), {element("c1", "menuitem", "BlockCursor",
                                                                "Cursor Shape menu", checked(true)),
                                                        element("c2", "menuitem", "UnderlineCursor",
                                                                "Cursor Shape menu", checked(false), 20)}));
                },
                "point c2 Click UnderlineCursor"},
        StepRow{"AnItemOfAPopOverIsAControl",
                [] {
                    // No click is in the history; the expanded state alone says that the pop-over
                    // is open. Its item is clicked directly, and the menu button is not pressed
                    // again.
                    return request(
                        "show me the keyboard shortcuts",
                        {element("m1", "button", "GtkMenuButton", "Header bar",
                                 ElementState{.expanded = true}),
                         element("k1", "menuitem", "Keyboard Shortcuts", "GtkPopoverContent", {}, 40)});
                },
                "point k1 Click Keyboard Shortcuts"},
        StepRow{"ADialogNamedAfterTheGoalIsWhatWasAskedFor",
                [] {
                    // The dialog has a field that fits "line", but typing a number there is up to
                    // the user. Its title and the item clicked both fit "go to", so the guide ends
                    // here.
                    auto r = request("go to a specific line",
                                     {element("l1", "textbox", "Line number:", "Go To"),
                                      element("b1", "button", "Cancel", "Go To")},
                                     {clicked("Open Go to…", "Go to…")});
                    r.window.title = "Go To";
                    return r;
                },
                "done Done: Go to… is clicked."},
        // xfce4-terminal's file chooser, titled after what opened it.
        StepRow{"ADialogsTitleIsNoWordOfTheApp",
                [] {
                    // The title repeats the name of the clicked item with other capitals. If its
                    // words counted as the app's name, "save" and "contents" would lose their
                    // weight in the goal, and the click would no longer look like the answer.
                    auto r = request("how do I save the terminal output to a file",
                                     {element("b1", "button", "Cancel", "Save contents..."),
                                      element("b2", "button", "Save", "Save contents...", disabled(), 20)},
                                     {clicked("Open Save Contents...", "Save Contents...")});
                    r.window.title = "Save contents...";
                    return r;
                },
                "done Done: Save Contents... is clicked."},
        // Qt Designer's "New Form" dialog, whose "Create" is another word for new.
        StepRow{"ADialogOpenedForTheWholeGoalIsDoneBeforeItsButtons",
                [] {
                    // The title "New Form" holds the whole goal, so the dialog is what was asked
                    // for. "Create" would otherwise fit "make" and add a step the user has not
                    // decided on.
                    auto r = request("make a new form",
                                     {element("b1", "button", "Create", "New Form"),
                                      element("b2", "button", "Close", "New Form", {}, 20)},
                                     {clicked("Open New...", "New...")});
                    r.window.title = "New Form";
                    return r;
                },
                "done Done: New... is clicked."},
        // thunar's "Create Folder…" opened while looking.
        StepRow{"ADialogOfASideOfTheGoalIsNoneOfIt",
                [] {
                    // The dialog shares "folder" with the goal but has nothing of burning a disc.
                    // It was opened on the way, so it has to be left by "Cancel" and not finished
                    // by "Create".
                    auto r = request("burn this folder to a cd",
                                     {element("t1", "textbox", "Enter the new name:", "Create New Folder"),
                                      element("b1", "button", "Cancel", "Create New Folder", {}, 20),
                                      element("b2", "button", "Create", "Create New Folder", {}, 40)},
                                     {clicked("Open Create Folder...", "Create Folder...")});
                    r.window.title = "Create New Folder";
                    return r;
                },
                "point b1 Click Cancel to close this window"},
        StepRow{"AnyDialogIsNot",
                [] {
                    // The counterpart to the dialogs that end a guide: neither the title nor the
                    // clicked item has a word of the goal. There is no button to close the dialog
                    // either, so the answer is to give up.
                    auto r =
                        request("change the page margins",
                                {element("c1", "checkbox", "Check spelling", "Preferences", checked(false))},
                                {clicked("Open Preferences…", "Preferences…")});
                    r.window.title = "Preferences";
                    return r;
                },
                "give_up not_found"},
        // engrampa's Properties, opened while looking: modal, with a Help button that shows the
        // manual.
        StepRow{"ADialogWithNothingForTheGoalIsClosedToLookOn",
                [] {
                    // The dialog has two buttons. "Help" would lead further away, so "Close" is
                    // pointed at, with a sign that says it is only to get back to the main window.
                    auto r = request("check if the zip is corrupted",
                                     {element("b1", "button", "Help", "photos.zip Properties"),
                                      element("b2", "button", "Close", "photos.zip Properties", {}, 20)},
                                     {clicked("Open Properties", "Properties")});
                    r.window.title = "photos.zip Properties";
                    return r;
                },
                "point b2 Click Close to close this window"},
        StepRow{"AnItemOfAnOpenMenuNamedByAnotherWordIsTheOne",
                [] {
                    // "Options" is another word for preferences, and the item is in the menu that
                    // is open now. The menu Tools has not been tried and could hold something of
                    // that name, but an item in sight comes first.
                    return request(
                        "where are the options",
                        with(closedMenus(), {element("t1", "menuitem", "Tools", "Menu bar"),
                                             element("p1", "menuitem", "Select All", "Edit menu", {}, 20),
                                             element("p2", "menuitem", "Preferences", "Edit menu", {}, 40)}),
                        {clicked("Open the Edit menu", "Edit")});
                },
                "point p2 Click Preferences"},
        StepRow{"AllAfterAVerbOfShowingNamesNothing",
                [] {
                    // "All" after "list" adds nothing, so it must not count as a word of the goal
                    // that the item lacks. Otherwise the menu button, which is still closed, might
                    // seem worth opening first.
                    return request(
                        "list all the keyboard shortcuts",
                        with(closedMenus(), {element("m1", "switch", "Menu", "Toolbar", checked(false)),
                                             element("h1", "menuitem", "Keyboard Shortcuts", "Help menu"),
                                             element("h2", "menuitem", "About", "Help menu", {}, 20)}),
                        {clicked("Open the Help menu", "Help")});
                },
                "point h1 Click Keyboard Shortcuts"},
        // geany's message list: lines of a log, no controls.
        StepRow{"ALineOfALogIsNoControl",
                [] {
                    // The line contains "file" and "opened", two words close to the goal, and its
                    // role is one that can be clicked. A time at its start and a sentence after it
                    // mark it as text.
                    return request("open an existing file",
                                   with(closedMenus(),
                                        {element("l1", "option", "17:28:38: New file \"untitled\" opened.",
                                                 "untitled - Geany")}));
                },
                "point e1 Open the File menu"},
        StepRow{"AboutBoxIsAbout",
                [] {
                    // The word "box" is not in the item's name and must not count against it. The
                    // rest of the name is the app's own.
                    return request(
                        "show the about box",
                        with(closedMenus(), {element("h1", "menuitem", "About Kestrio", "Help menu")}));
                },
                "point h1 Click About Kestrio"},
        StepRow{"AMenuTheTableDoesNotKnowComesBeforeTheSettingsDialog",
                [] {
                    // Edit is open and shows a settings item. "Calculator" is a menu that the word
                    // table says nothing about, so it may hold anything and is opened first; Help
                    // comes after it in the bar and is not chosen.
                    return request("I want to work in hexadecimal",
                                   {element("e1", "menuitem", "File", "Menu bar"),
                                    element("e2", "menuitem", "Edit", "Menu bar"),
                                    element("e3", "menuitem", "Calculator", "Menu bar"),
                                    element("e4", "menuitem", "Help", "Menu bar"),
                                    element("p1", "menuitem", "Preferences...", "Edit menu")},
                                   menusOpened({"File", "Edit"}));
                },
                "point e3 Open the Calculator menu"},
        StepRow{"AModeIsLookedForInTheViewMenuBeforeTheSettingsDialog",
                [] {
                    // The settings item is in sight again, but View is a menu the word table ties
                    // to modes. It has not been opened yet and goes first.
                    return request(
                        "switch to scientific mode",
                        with(closedMenus(), {element("p1", "menuitem", "Preferences...", "Edit menu")}),
                        menusOpened({"File", "Edit"}));
                },
                "point e3 Open the View menu"},
        StepRow{"WhoMadeItIsTheAboutBox",
                [] {
                    // None of the words is in the name of a menu. The question is about who made
                    // the app, which an About box answers, and that is looked for in the Help menu
                    // before File is tried.
                    return request("who made this calculator?",
                                   with(closedMenus(), {element("e7", "menuitem", "Help", "Menu bar")}));
                },
                "point e7 Open the Help menu"},
        StepRow{"AStatelessItemSharingAGoalWordIsOpenedAsASubmenu",
                [] {
                    // "Angle units" has no state, while "Paper Mode" beside it has a check mark.
                    // An item without one that shares the goal's noun may be a submenu, so the
                    // sign says Open.
                    return request("use radians for angles",
                                   with(closedMenus(),
                                        {element("v1", "menuitem", "Paper Mode", "View menu", checked(false)),
                                         element("v2", "menuitem", "Angle units", "View menu")}),
                                   menusOpened({"View"}));
                },
                "point v2 Open Angle units"},
        StepRow{"AGroupOfChoicesIsOpenedBeforeTheNextMenu",
                [] {
                    // "Number bases" shares no word with the goal, but a plural that names a group
                    // of choices fits a single choice such as hexadecimal. It is opened before the
                    // menus not yet tried.
                    return request(
                        "I want to work in hexadecimal",
                        with(closedMenus(), {element("v1", "menuitem", "Copy", "View menu"),
                                             element("v2", "menuitem", "Number bases", "View menu")}),
                        menusOpened({"View"}));
                },
                "point v2 Open Number bases"},
        StepRow{"ASubmenuNamedLikeAGroupIsOpenedBeforeTheNextMenu",
                [] {
                    // "Buttons" reads as collapsed and so is certainly a submenu. Its name is near
                    // to "controls", which is enough to look inside before moving on to File.
                    return request("hide the display controls",
                                   with(closedMenus(),
                                        {element("v1", "menuitem", "Paper Mode", "View menu", checked(false)),
                                         element("v2", "menuitem", "Buttons", "View menu",
                                                 ElementState{.expanded = false})}),
                                   menusOpened({"View"}));
                },
                "point v2 Open Buttons"},
        StepRow{"AnActionSharingAGoalWordIsNoSubmenu",
                [] {
                    // Both items share "line" with the goal, and neither reports a state. They
                    // name an act and a thing of their own, so opening them as submenus would be
                    // wrong, and the File menu is next.
                    return request(
                        "wrap long lines",
                        with(closedMenus(), {element("d1", "menuitem", "Delete Line", "Edit menu"),
                                             element("d2", "menuitem", "Line Numbers", "Edit menu")}),
                        menusOpened({"Edit"}));
                },
                "point e1 Open the File menu"},
        StepRow{"AnItemSharingOnlyTheLeadingWordIsNoSubmenu",
                [] {
                    // "Save" has the leading word but nothing about pictures. It is neither the
                    // target nor a submenu that could hold one, so the Edit menu follows.
                    return request("save all the pictures",
                                   with(closedMenus(), {element("f1", "menuitem", "Save", "File menu")}),
                                   menusOpened({"File"}));
                },
                "point e2 Open the Edit menu"},
        StepRow{"BackToATabAlreadyOpenIsAnswered",
                [] {
                    // There is no click in the history, and the tab reads as selected. That is an
                    // answer and not a finished guide, since the user did nothing.
                    auto r =
                        request("back to the info page",
                                {element("t1", "tab", "Info", "Demo", ElementState{.selected = true}),
                                 element("t2", "tab", "Source", "Demo", ElementState{.selected = false})});
                    r.window.title = "Demo";
                    return r;
                },
                "answer t1 Info is already selected."},
        StepRow{"ADialogOpenedByTheWholeGoalIsDoneAtOnce",
                [] {
                    // The tabs of the dialog could be searched for more, but the click already
                    // covered the whole goal. The guide ends before any page is opened.
                    auto r = request("open the preferences",
                                     {element("t1", "tab", "General", "Preferences"),
                                      element("t2", "tab", "Editor", "Preferences")},
                                     {clicked("Open Preferences…", "Preferences…")});
                    r.window.title = "Preferences";
                    return r;
                },
                "done Done: Preferences… is clicked."},
        StepRow{"ADialogTitledAfterTheGoalIsDoneAtOnce",
                [] {
                    // The clicked "New..." has only part of the goal, and the title "New Form" has
                    // the rest. Together they end the guide although two pages have not been
                    // looked at.
                    auto r = request("make a new form",
                                     {element("t1", "tab", "Templates", "New Form"),
                                      element("t2", "tab", "Widgets", "New Form")},
                                     {clicked("Open New...", "New...")});
                    r.window.title = "New Form";
                    return r;
                },
                "done Done: New... is clicked."},
        StepRow{"HidingAPanelLooksForItsToggleBeforeAControlOfThePanel",
                [] {
                    // The button has the panel's name but belongs to the panel and would only
                    // configure it. "Hide it" asks for a toggle, and toggles of panels are looked
                    // for in the View menu.
                    return request("I don't need the property editor, hide it",
                                   with(closedMenus(), {element("b1", "button", "Configure Property Editor",
                                                                "Property Editor")}));
                },
                "point e3 Open the View menu"},
        StepRow{"ThenTheToggleIsTurnedOff",
                [] {
                    // The same name is now on a button and on a checked menu item. Only the second
                    // has a state that can be turned off, so it wins.
                    return request("turn off the property editor",
                                   with(closedMenus(), {element("b1", "button", "Property Editor", "Dock"),
                                                        element("v1", "menuitem", "Property Editor",
                                                                "View menu", checked(true))}),
                                   menusOpened({"View"}));
                },
                "point v1 Turn off Property Editor"},
        StepRow{"ClosingAPanelTurnsItsToggleOff",
                [] {
                    // "Close Window" shares the verb, and clicking it would close far more than
                    // the panel. "Widget Box" is a toggle that reads on, so closing it means
                    // turning it off.
                    return request("close the widget box",
                                   with(closedMenus(),
                                        {element("v1", "menuitem", "Widget Box", "View menu", checked(true)),
                                         element("v2", "menuitem", "Close Window", "View menu")}),
                                   menusOpened({"View"}));
                },
                "point v1 Turn off Widget Box"},
        StepRow{"ClosingWhatIsNoToggleIsAClick",
                [] {
                    // The reverse of the row above: "Tab Bar" is a toggle that shares "tab", but
                    // an item with both the verb and the thing exists. It is clicked, and nothing
                    // is turned off.
                    return request("close the tab",
                                   with(closedMenus(),
                                        {element("f1", "menuitem", "Close Tab", "File menu"),
                                         element("f2", "menuitem", "Tab Bar", "File menu", checked(true))}),
                                   menusOpened({"File"}));
                },
                "point f1 Click Close Tab"},
        StepRow{"TurningOffAPanelLooksForItsToggleBeforeItsDockTab",
                [] {
                    // The tab has the panel's exact name, but clicking it would bring the panel to
                    // the front. The toggle that hides it is looked for in the View menu first.
                    return request("turn off the resource browser",
                                   with(closedMenus(), {element("t1", "tab", "Resource Browser", "Dock")}));
                },
                "point e3 Open the View menu"},
        StepRow{"AnItemNamedByALowWordInASubmenuOfTheGoalsThing",
                [] {
                    // "File" alone would be a weak match, and the menu bar has an item of that
                    // name as well. The context "Toolbars menu" supplies the rest of the goal, so
                    // b1 is the one, ahead of "Configure Toolbars...".
                    return request("hide the file tool bar",
                                   with(closedMenus(),
                                        {element("v1", "menuitem", "Configure Toolbars...", "View menu"),
                                         element("b1", "menuitem", "File", "Toolbars menu", checked(true)),
                                         element("b2", "menuitem", "Edit", "Toolbars menu", checked(true))}),
                                   menusOpened({"View"}));
                },
                "point b1 Turn off File"},
        StepRow{"AFileExtensionIsAKindOfFile",
                [] { return request("how do I open a .ui file", fileMenu(), menusOpened({"File"})); },
                "point f2 Click Open…"},
        StepRow{"LookingForIsAWayOfAsking",
                [] {
                    // "Looking for" is close to "find", and a button of that name is in sight. It
                    // only introduces the thing wanted, which is the option "Emotes".
                    return request("I'm looking for the emote icons",
                                   {element("o1", "option", "Emotes", "Icons"),
                                    element("o2", "option", "Weather", "Icons"),
                                    element("b1", "button", "Find", "Icons")});
                },
                "point o1 Click Emotes"},
        StepRow{"AQuestionAboutTheAppLooksInHelpFirst",
                [] {
                    // No menu name has a word of the goal, and six menus are untried. A question
                    // about the state of the app goes to Help first and not to File, the first in
                    // the bar.
                    return request("what plugins are loaded?",
                                   with(closedMenus(), {element("e7", "menuitem", "Window", "Menu bar"),
                                                        element("e8", "menuitem", "Help", "Menu bar")}));
                },
                "point e8 Open the Help menu"},
        StepRow{"APanelsToggleIsNoSettingsDialog",
                [] {
                    // "Property Editor" resembles the name of a settings dialog, but its check
                    // mark shows that it switches a panel. The step passes over it to the real
                    // one, as in the row without it.
                    return request(
                        "include comments",
                        with(closedMenus(),
                             {element("m1", "menuitem", "Property Editor", "Edit menu", checked(true)),
                              element("m2", "menuitem", "Preferences…", "Edit menu")}),
                        menusOpened({"Edit"}));
                },
                "point m2 Open Preferences…"},
        StepRow{"AMenuBarMenuThatDidNotOpenIsOpenedBeforeAGreyedOutControlIsAnswered",
                [] {
                    // The last click was on File, and no item of that menu is in sight, so nobody
                    // has seen what it holds. It is opened again before the greyed-out button is
                    // explained. In the earlier row the last menu did open, and the answer came at
                    // once.
                    return request(
                        "save all",
                        with(closedMenus(), {element("t1", "button", "Save All", "Toolbar", disabled())}),
                        menusOpened({"Edit", "File"}));
                },
                "point e1 Open the File menu"},
        StepRow{"AThingAfterAnArticleIsNoThingToDo",
                [] {
                    // "Want" and "different" ask for no particular act, so there is no leading
                    // verb that "Font" would have to match. The thing named is enough, and the
                    // settings item beside it is not needed.
                    return request(
                        "I want a different font",
                        with(closedMenus(), {element("o1", "menuitem", "Font", "Options menu"),
                                             element("o2", "menuitem", "Preferences", "Options menu")}),
                        menusOpened({"Options"}));
                },
                "point o1 Click Font"},
        StepRow{"WordWrapIsWrappingLines",
                [] {
                    // The item has neither "word" nor the verb of switching in its name. "Word
                    // wrap" has to be known as another way to say that lines are wrapped; its
                    // check mark gives it something to turn off.
                    return request("turn off word wrap",
                                   with(closedMenus(), {element("o1", "menuitem", "Wrap Lines",
                                                                "Options menu", checked(true))}),
                                   menusOpened({"Options"}));
                },
                "point o1 Turn off Wrap Lines"},
        StepRow{"ANegatedToggleIsTurnedOnToTurnItsThingOff",
                [] {
                    // The goal wants the tool bar off, and the name of the box already contains
                    // the "not". The two turn each other round, so an unchecked box has to be
                    // turned on.
                    return request("hide the toolbar", {element("c1", "checkbox", "Do not show toolbar",
                                                                "Preferences", checked(false))});
                },
                "point c1 Turn on Do not show toolbar"},
        StepRow{"ANegatedToggleAlreadyOnIsAnswered",
                [] {
                    // The same box, now checked: the tool bar is hidden already. The message
                    // speaks of the box, so it says "on" although the goal asked for hiding.
                    return request("hide the toolbar", {element("c1", "checkbox", "Do not show toolbar",
                                                                "Preferences", checked(true))});
                },
                "answer c1 Do not show toolbar is already on."},
        StepRow{"OpeningAThingNothingNamesIsTheOpenDialog",
                [] { return request("open a photo", fileMenu(), menusOpened({"File"})); },
                "point f2 Click Open…"},
        StepRow{"OpeningWhatAMenuInSightHoldsIsNoOpenDialog",
                [] {
                    // "Open…" shares the verb, but preferences are not a file. The Edit menu,
                    // where they are usually kept, is opened in its place.
                    return request("open the preferences",
                                   with(closedMenus(), {element("b1", "button", "Open…", "Toolbar")}));
                },
                "point e2 Open the Edit menu"},
        StepRow{"OpeningTheSettingsIsNoOpenDialogWhereNoMenuInSightNamesThem",
                [] {
                    // The same goal in a window without a menu bar. No menu name points to the
                    // settings, and "Open" must still not be taken for them, so the general menu
                    // button is the way.
                    return request("how do I open the preferences?",
                                   {element("b1", "button", "Open", "Header bar"),
                                    element("m1", "togglebutton", "Menu", "Header bar")});
                },
                "point m1 Open the main menu"},
        StepRow{"FullScreenIsNoMaximizedWindow",
                [] { return request("go fullscreen", {element("b1", "button", "Maximize", "Header bar")}); },
                "give_up"},
        StepRow{"AButtonNamedLikeAMenuInAWindowWithoutAMenuBarOpensIt",
                [] {
                    // Three plain buttons and no menu bar. "View" is named like a menu that fits
                    // line numbers, so it is opened as one, ahead of the general "Menu"; "Open" is
                    // no menu to look in.
                    return request("turn on line numbers", {element("b1", "button", "Open", "Header bar"),
                                                            element("b2", "button", "View", "Header bar"),
                                                            element("b3", "button", "Menu", "Header bar")});
                },
                "point b2 Open the View menu"},
        StepRow{"ANumeronymIsItsWord",
                [] {
                    // The number in "a11y" counts the letters left out: "accessibility" has 13, so
                    // 11 stand between the first and the last. Both names share "bus" with the
                    // goal, in one of them only as a part of "DBus".
                    return request("pick the accessibility bus in the list",
                                   {element("o1", "option", "org.freedesktop.DBus", "Services"),
                                    element("o2", "option", "org.a11y.Bus", "Services")});
                },
                "point o2 Click org.a11y.Bus"},
        StepRow{"ASubmenuNotOpenedYetThatSharesAGoalWordIsOpenedNext",
                [] {
                    // "Thumbnail Size" has been opened already, although it reads as collapsed
                    // again. The other submenu shares "thumbnail" as well and has not been seen,
                    // so it is next and not a repeat of the first.
                    return request(
                        "move the thumbnails to the bottom of the window",
                        with(closedMenus(), {element("v1", "menuitem", "Thumbnail Size", "View menu",
                                                     ElementState{.expanded = false}),
                                             element("v2", "menuitem", "Thumbnail Bar Position", "View menu",
                                                     ElementState{.expanded = false})}),
                        {clicked("Open the View menu", "View"),
                         clicked("Open Thumbnail Size", "Thumbnail Size")});
                },
                "point v2 Open Thumbnail Bar Position"},
        StepRow{"AWordDerivedFromTheGoalsIsTheSameThing",
                [] {
                    // "Programmer" and "Programming" have the same stem and mean the same mode.
                    // The goal's second half names "binary", which none of the three items has.
                    return request(
                        "change to programmer mode so I can do binary",
                        {element("m1", "menuitem", "Basic", "GtkStackPage", checked(true)),
                         element("m2", "menuitem", "Financial", "GtkStackPage", checked(false)),
                         element("m3", "menuitem", "Programming", "GtkStackPage", checked(false))});
                },
                "point m3 Click Programming"},
        StepRow{"ACompoundIsNoWordDerivedFromItsFirstPart",
                [] {
                    // The limit to the row above: "screenshot" begins with "screen" but is a
                    // different thing. The only item in sight must not be offered for it.
                    return request("take a screenshot",
                                   {element("v1", "menuitem", "Full Screen", "GtkStackPage")});
                },
                "give_up not_found"},
        StepRow{"AnUnnamedMenuButtonIsTheMainMenu",
                [] {
                    // The nameless button is opened for a goal that fits the contents of a main
                    // menu. The other button has a name of its own and nothing to do with the
                    // goal.
                    return request("about this app", {element("m1", "button", "GtkMenuButton", "Header bar"),
                                                      element("b1", "button", "Undo", "Header bar")});
                },
                "point m1 Open the main menu"},
        StepRow{"AMenuNamedLikeATabOpenedIsStillToOpen",
                [] {
                    // A tab and a menu share the name, and the history has a click on the tab.
                    // That click must not mark the menu as already opened, for the signs differ
                    // though the names do not.
                    return request(
                        "manage my bookmarks",
                        {element("m1", "menuitem", "File", "Menu bar"),
                         element("m2", "menuitem", "Bookmarks", "Menu bar"),
                         element("t1", "tab", "Bookmarks", "Dock", ElementState{.selected = true})},
                        {clicked("Open the Bookmarks tab", "Bookmarks")});
                },
                "point m2 Open the Bookmarks menu"},
        StepRow{"ASumIsItsKeysOneByOne", [] { return request("what's 7 times 8?", keypadWindow()); },
                "point k7 Click 7 > Click ×"},
        StepRow{"ASumGoesOnFromTheKeysPressed",
                [] {
                    // The keys for the goal are 7, ×, 8 and =. Two have been pressed, so the third
                    // is pointed at and the fourth is the look-ahead. The history holds the full
                    // names such as "7 7", which have to be matched to the keys.
                    return request("what's 7 times 8?", keypadWindow(),
                                   {clicked("Click 7", "7 7"), clicked("Click ×", "× ×")});
                },
                "point k8 Click 8 > Click ="},
        StepRow{"ASumIsDoneOnceEqualsIsPressed",
                [] {
                    // Eight clicks for the eight keys, with 7 pressed twice, so progress is
                    // counted along the sequence and not by which keys were used. The message
                    // writes the sum without the equals sign.
                    return request("calculate (7 + 8) × 7", keypadWindow(),
                                   {clicked("Click (", "( ("), clicked("Click 7", "7 7"),
                                    clicked("Click +", "+ +"), clicked("Click 8", "8 8"),
                                    clicked("Click )", ") )"), clicked("Click ×", "× ×"),
                                    clicked("Click 7", "7 7"), clicked("Click =", "= =")});
                },
                "done Done: the answer to ( 7 + 8 ) × 7 is showing."},
        StepRow{"ASumWithAKeyNotInSightIsNoSum",
                [] { return request("what's 7 divided by 8", keypadWindow()); }, "give_up"},
        StepRow{"WhatFollowsSoICanIsWhy",
                [] {
                    return request(
                        "change to programmer mode so I can do binary",
                        {element("m1", "menuitem", "Basic", "GtkStackPage", checked(true)),
                         element("m2", "menuitem", "Programming", "GtkStackPage", checked(false))});
                },
                "point m2 Click Programming"},
        StepRow{"AMenuButtonInsideAnotherOfItsNameIsThatOne",
                [] {
                    // The outer box runs from 100 to 140 and the inner one from 105 to 135, with
                    // its height inside the outer one too. They are one button listed twice. It is
                    // open already, so the inner one is no second menu to try.
                    auto outer = element("m1", "button", "GtkMenuButton", "Header bar",
                                         ElementState{.expanded = true});
                    outer.box = Box{100, 0, 40, 30};
                    auto inner = element("m2", "button", "GtkMenuButton", "Header bar");
                    inner.box = Box{105, 5, 30, 20};
                    return request("share this on social media", {outer, inner},
                                   {clicked("Open the main menu", "GtkMenuButton")});
                },
                "give_up"},
        StepRow{"AMenuButtonWhoseClickOnlyClosedAnotherIsClickedAgain",
                [] {
                    // The refs are set by hand, because both entries have the same sign and name.
                    // The first click opened m1; the second, on m2, closed that menu and opened
                    // nothing.
                    auto first = clicked("Open the main menu", "GtkMenuButton");
                    auto second = clicked("Open the main menu", "GtkMenuButton");
                    std::get<PointStep>(first.step.value).ref = "m1";
                    std::get<PointStep>(second.step.value).ref = "m2";
                    // Neither button reads as open now. m2 is at x = 200, to the right of m1, and
                    // since its click had no other effect than closing m1, it is clicked again.
                    auto modes = element("m1", "button", "GtkMenuButton", "Header bar");
                    modes.box = Box{10, 0, 40, 30};
                    auto main = element("m2", "button", "GtkMenuButton", "Header bar");
                    main.box = Box{200, 0, 30, 30};
                    return request("calculator preferences please", {modes, main}, {first, second});
                },
                "point m2 Open the main menu"},
        StepRow{"EmptyGoal", [] { return request("  ?! ", closedMenus()); }, "give_up no_goal"},
        StepRow{"NoElements",
                [] {
                    // Takes the list away altogether, which is a different request from one with
                    // an empty list. It is answered with a give-up step and not with an error.
                    auto r = request("export as pdf", {});
                    r.elements.reset();
                    return r;
                },
                "give_up not_found"}),
    rowName);

struct KeysRow : test::NamedRow {
    std::string goal;
    // Empty means that the goal is not a sum at all; it does not stand for a sum without keys.
    std::optional<std::vector<std::string>> keys;
};

class KeypadKeys : public testing::TestWithParam<KeysRow> {};

TEST_P(KeypadKeys, ReadsASumAsTheKeysOfIt) {
    // Calls the reading of the goal directly, without a window. The keys may therefore include
    // ones that no keypad in this file has; matching them to buttons in sight is checked by the
    // rows about sums further up.
    EXPECT_EQ(planner::keypadKeys(GetParam().goal), GetParam().keys);
}

using Keys = std::vector<std::string>;
// Numbers are split into single keys and the equals sign is added at the end. The order follows
// the sum and not the sentence: "subtract 19 from 64" gives 64 − 19, and "25 percent of 80" gives
// 80 × 25 %. The minus is the sign "−" and not a hyphen, as it has to equal the expected key
// exactly. A goal needs a number, an operation and paired brackets, or there are no keys.
INSTANTIATE_TEST_SUITE_P(
    Planner, KeypadKeys,
    testing::Values(
        KeysRow{"Times", "what's 7 times 8?", Keys{"7", "×", "8", "="}},
        KeysRow{"SubtractFrom", "subtract 19 from 64", Keys{"6", "4", "−", "1", "9", "="}},
        KeysRow{"DivideBy", "divide 96 by 8", Keys{"9", "6", "÷", "8", "="}},
        KeysRow{"AddAnd", "add 45 and 38", Keys{"4", "5", "+", "3", "8", "="}},
        KeysRow{"Decimals", "what's 2.5 plus 1.75", Keys{"2", ".", "5", "+", "1", ".", "7", "5", "="}},
        KeysRow{"SquareRoot", "how do I get the square root of 144", Keys{"√", "1", "4", "4", "="}},
        KeysRow{"Remainder", "what is the remainder of 58 divided by 20",
                Keys{"5", "8", "mod", "2", "0", "="}},
        KeysRow{"PercentOf", "work out 25 percent of 80", Keys{"8", "0", "×", "2", "5", "%", "="}},
        KeysRow{"Brackets", "calculate (6 + 9) × 4 with the brackets",
                Keys{"(", "6", "+", "9", ")", "×", "4", "="}},
        KeysRow{"NoOperation", "switch to page 2", std::nullopt},
        KeysRow{"NoNumber", "draw a graph of sin x", std::nullopt},
        KeysRow{"UnpairedBracket", "what is (6 + 9 times 4", std::nullopt}),
    test::rowName);

TEST(Planner, AMissingWordFileGivesUpWithTheReason) {
    test::TempFolder folder;
    // The path is inside the new folder and no file is written there. The constructor does not
    // fail on it; the problem is reported by the first plan.
    Planner planner(std::nullopt, folder / "absent.json");
    const auto step = planner.plan(request("quit", fileMenu()));
    // Asserted before the reason is read, as the pointer is null for a step of another kind. The
    // goal "quit" would fit an item of this window, so the missing words alone cause the answer.
    ASSERT_TRUE(step.as<DesktopStep::GiveUp>());
    EXPECT_EQ(step.as<DesktopStep::GiveUp>()->reason, "no_words");
}

// ---- memory ----

TEST(PlannerMemory, AWarmMemoryGoesStraightToTheMenuWithALookAhead) {
    test::TempFolder data;
    // The folder as first argument is what turns the memory on; the table rows above pass none.
    Planner planner(data.path(), wordsFile);
    // Cold: the menus are tried in turn, and what the View menu holds is seen once.
    EXPECT_EQ(said(planner.plan(request("hide the list", closedMenus()))), "point e3 Open the View menu");
    // Without memory "colour scheme" leads to the File menu, which is wrong for this app. The same
    // request is made again below, so the difference shows what was learned.
    EXPECT_EQ(said(planner.plan(request("colour scheme", closedMenus()))), "point e1 Open the File menu");
    (void)planner.plan(request("anything", viewMenu(false)));
    // A later guide, in another planner on the same folder.
    Planner later(data.path(), wordsFile);
    // The second planner was not there when the open View menu was planned for, so what it knows
    // must come from the folder. "Turn off" in the look-ahead needs more than the name: that "Show
    // List" is a toggle and was on when it was seen.
    EXPECT_EQ(said(later.plan(request("hide the list", closedMenus()))),
              "point e3 Open the View menu > Turn off Show List");
    // The step now goes to View where the first attempt began with File. "Colour Scheme…" was seen
    // without a check mark, so the look-ahead says Click.
    EXPECT_EQ(said(later.plan(request("colour scheme", closedMenus()))),
              "point e3 Open the View menu > Click Colour Scheme…");
}

// A remembered item that fits only just is no reason to go straight there, but once the menu it
// was in is the one to look in anyway, it is the look-ahead.
TEST(PlannerMemory, AMenuOpenedToLookInCarriesTheLookAheadItRemembers) {
    // A new folder again, so nothing from the test before is known here.
    test::TempFolder data;
    Planner planner(data.path(), wordsFile);
    // The menu is the right one even before anything was learned, so in this test only the
    // look-ahead can change.
    EXPECT_EQ(said(planner.plan(request("hide the document list", closedMenus()))),
              "point e3 Open the View menu");
    (void)planner.plan(request("anything", viewMenu(true)));
    // "Show List" lacks the word "document". That is too little to choose a menu by, but the menu
    // is the same as before and the remembered item is named along with it.
    EXPECT_EQ(said(planner.plan(request("hide the document list", closedMenus()))),
              "point e3 Open the View menu > Turn off Show List");
}

// gnome-system-monitor's pages: the one open at the start was looked at already.
TEST(PlannerMemory, APageSeenBeforeIsNotOpenedToLook) {
    test::TempFolder data;
    Planner planner(data.path(), wordsFile);
    // Builds the window with one page open: its tab is selected, and a button named after it
    // stands for the page's own content. That content differs from page to page, so the planner
    // can tell them apart.
    const auto pages = [](const char* open) {
        std::vector<DesktopElement> list;
        // The refs are "t" and the first letter, so tP, tR and tF. They differ only because the
        // three names begin with different letters.
        for (const char* name : {"Processes", "Resources", "File Systems"})
            list.push_back(element(std::string("t") + name[0], "tab", name, "System Monitor",
                                   ElementState{.selected = std::string(name) == open}));
        list.push_back(element("c1", "button", std::string(open) + " column", "System Monitor", {}, 40));
        return list;
    };
    // The window at the start shows Processes. This call both records that page and chooses the
    // next one, Resources.
    EXPECT_EQ(said(planner.plan(request("show the swap history", pages("Processes")))),
              "point tR Open the Resources tab");
    // The history has a click on Resources but none on Processes. That Processes was looked at is
    // known from the call before, so File Systems is next and not a return to the first page.
    EXPECT_EQ(said(planner.plan(request("show the swap history", pages("Resources"),
                                        {clicked("Open the Resources tab", "Resources")}))),
              "point tF Open the File Systems tab");
}

// A GTK 3 pop-over's items are plain buttons of the window: the ones that came with it are its
// menu.
TEST(PlannerMemory, APopOverOfPlainButtonsIsRememberedAsAMenu) {
    test::TempFolder data;
    Planner planner(data.path(), wordsFile);
    // The same window with its pop-over closed or open. The four further elements have the same
    // context as the rest, so nothing in them says that they belong to the pop-over.
    const auto window = [](bool open) {
        std::vector<DesktopElement> list{element("m1", "switch", "Menu", "Four", checked(open)),
                                         element("n1", "button", "New Game", "Four")};
        // The pressed menu button and the additional elements come together. The window has to be
        // planned for once while closed, or there is nothing to compare the open one with.
        if (open)
            list = with(list, {element("p1", "checkbox", "Sound", "Four", checked(false)),
                               element("p2", "button", "Help", "Four"),
                               element("p3", "button", "About Four-in-a-row", "Four"),
                               element("p4", "button", "View", "Four")});
        return list;
    };
    (void)planner.plan(request("anything", window(false)));
    // Its "View" opens a page of it, its "Help" the manual.
    EXPECT_EQ(
        said(planner.plan(request("frobnicate", window(true), {clicked("Open the main menu", "Menu")}))),
        "point p4 Open the View menu");
    // Asked with the pop-over closed. Neither the goal nor the window names the item, so the
    // look-ahead comes from what the call before remembered under the menu button.
    EXPECT_EQ(said(planner.plan(request("who made this?", window(false)))),
              "point m1 Open the main menu > Click About Four-in-a-row");
}

// evince: a click on "Find" while its "File options" pop-over is open only closes the pop-over.
TEST(PlannerMemory, APopOverIsClosedBeforeAControlOutsideIt) {
    test::TempFolder data;
    Planner planner(data.path(), wordsFile);
    // "Find" is in the window in both cases, and "Print…" and "Night Mode" only while the pop-over
    // is open. The difference is what tells a control outside the pop-over from one in it.
    const auto window = [](bool open) {
        std::vector<DesktopElement> list{element("m1", "switch", "File options", "sample.pdf", checked(open)),
                                         element("f1", "switch", "Find", "sample.pdf", checked(false))};
        if (open)
            list = with(list, {element("p1", "button", "Print…", "sample.pdf"),
                               element("p2", "checkbox", "Night Mode", "sample.pdf", checked(false))});
        return list;
    };
    (void)planner.plan(request("anything", window(false)));
    // The first entry is the click that opened the pop-over. The history grows along with the
    // test, as it would while a user follows the steps.
    std::vector history{clicked("Open the File options menu", "File options")};
    // "Find" is in sight and fits, yet the first step is to close the pop-over. Pointing at "Find"
    // at once would cost a click that does nothing but close it.
    EXPECT_EQ(said(planner.plan(request("search for a word", window(true), history))),
              "point m1 Close the File options menu");
    // After the closing step the window is the closed one again, and the same goal now leads to
    // the control itself.
    history.push_back(clicked("Close the File options menu", "File options"));
    EXPECT_EQ(said(planner.plan(request("search for a word", window(false), history))),
              "point f1 Click Find");
    // Its own items are clicked in it.
    EXPECT_EQ(said(planner.plan(request("turn on night mode", window(true), {history.front()}))),
              "point p2 Turn on Night Mode");
}

TEST(PlannerMemory, RemembersDialogsByTheItemThatOpensThem) {
    test::TempFolder data;
    Planner planner(data.path(), wordsFile);
    // The dialog can be tied to this item only if the menu was seen first, so this plan comes
    // before the one for the dialog.
    auto edit = with(closedMenus(), {element("m1", "menuitem", "Preferences…", "Edit menu")});
    (void)planner.plan(request("anything", edit));
    // The history is empty, so no click tells what opened the dialog. The link has to come from
    // the names: the title "Preferences" and the item "Preferences…" are the same apart from the
    // ellipsis.
    auto dialog =
        request("anything",
                {element("d1", "checkbox", "Check spelling while typing", "Preferences", checked(false))});
    // Without this the check box would count as part of the main window, as request() gives every
    // window the same title.
    dialog.window.title = "Preferences";
    (void)planner.plan(dialog);
    // The check box is two levels away, in a dialog behind a menu. The step opens the menu, and
    // the look-ahead goes only one level further, to the item for the dialog.
    EXPECT_EQ(said(planner.plan(request("turn on spell checking", closedMenus()))),
              "point e2 Open the Edit menu > Open Preferences…");
    // One level on: the menu is open, so the item is pointed at and the check box becomes the
    // look-ahead. No window in these two requests shows the box; it is known from memory.
    EXPECT_EQ(said(planner.plan(request("turn on spell checking", edit, menusOpened({"Edit"})))),
              "point m1 Open Preferences… > Turn on Check spelling while typing");
}

TEST(PlannerMemory, OnePlannerServesSeveralThreadsAlike) {
    test::TempFolder data;
    Planner planner(data.path(), wordsFile);
    const auto r = request("hide the list", viewMenu(true));
    // Taken before the threads start, so it is the answer of a planner used by one thread alone.
    // This call also teaches the memory the View menu first.
    const std::string expected = said(planner.plan(r));
    std::vector<std::string> out(4);
    {
        // The threads are joined at the end of this block, so the results are complete when they
        // are compared. Each thread writes to a string of its own, and the planner is the one
        // thing they share.
        std::vector<std::jthread> threads;
        for (auto& one : out)
            threads.emplace_back([&] {
                // Even rounds ask about the colour scheme and odd ones repeat r, so different
                // requests meet in the planner. The last round is 19, which is odd, so each string
                // ends up with the answer to r.
                for (int i = 0; i < 20; ++i)
                    one = said(planner.plan(i % 2 ? r : request("colour scheme", closedMenus())));
            });
    }
    for (const auto& one : out)
        EXPECT_EQ(one, expected);
}

// Makes a menu to remember with numbered items: menu("View", 2) has "Item 0" and "Item 1". The
// prefix makes the names long where the size of the file is tested.
planner::RememberedPlace menu(std::string title, std::size_t items, std::string prefix = "Item") {
    planner::RememberedPlace place{planner::RememberedPlace::Kind::menu, std::move(title), {}};
    for (std::size_t i = 0; i < items; ++i)
        place.items.push_back({.name = prefix + " " + std::to_string(i), .role = "menuitem"});
    return place;
}

TEST(PlannerMemory, TwoProcessesWritingAtOnceLoseNothing) {
    test::TempFolder data;
    constexpr int rounds = 40;
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        // Processes and not threads, because the file has to be protected between programs that
        // share a folder; a lock inside one process would not do.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child makes its own Memory on the shared folder. It must leave with _exit: a normal
        // return would run the rest of the test a second time and remove the temporary folder
        // while the other child is still writing.
        if (pid == 0) {
            planner::Memory memory(data.path());
            // One write per round under a title of its own, "Menu 0-0" to "Menu 0-39" in the first
            // child. The two children write 80 different menus in all to the same app.
            for (int i = 0; i < rounds; ++i)
                memory.learn("app", {menu("Menu " + std::to_string(child) + "-" + std::to_string(i), 3)});
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        // Both children must be finished before the file is read. The status check also catches a
        // child that was ended by a signal, as that is no normal exit.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Reads through a new Memory, so the places come from the file and not from anything kept in
    // an object.
    const auto memory = planner::Memory(data.path()).read("app");
    // Every write merged into the file as it was under the lock: the newest of both survive.
    EXPECT_EQ(memory.places.size(), planner::Memory::maxPlaces);
    // The last menu of each child. If one process had overwritten the file with what it alone
    // knew, the other's last menu could be missing. The title is brought into the plain form that
    // find expects.
    for (const char* title : {"Menu 0-39", "Menu 1-39"})
        EXPECT_TRUE(memory.find(planner::RememberedPlace::Kind::menu, LookAhead::plain(title))) << title;
    // No temporary file is left behind.
    std::size_t files = 0;
    // Counts the entries that end in ".json". Both children wrote for the same app, so one is
    // expected.
    for (const auto& entry : std::filesystem::directory_iterator(data / "memory"))
        files += entry.path().extension() == ".json" ? 1 : 0;
    EXPECT_EQ(files, 1u);
}

TEST(PlannerMemory, TheFileStaysUnderItsCap) {
    test::TempFolder data;
    planner::Memory memory(data.path());
    // Each menu has 200 names of a little over 300 characters, so about 60 kB, and a hundred of
    // them come to about 6 MB. The limits on items, places and bytes are all put to use this way.
    for (int i = 0; i < 100; ++i)
        memory.learn("app", {menu("Menu " + std::to_string(i), 200, std::string(300, 'x'))});
    // The size is taken from the file on disk, so it includes whatever the format adds to the
    // names.
    EXPECT_LE(std::filesystem::file_size(*memory.fileOf("app")), planner::Memory::maxFileBytes);
    const auto read = memory.read("app");
    ASSERT_FALSE(read.places.empty());
    // The newest menu stands first, so when something has to go to stay under the limit, it must
    // not be the one just learned.
    EXPECT_EQ(read.places.front().title, "Menu 99");
    EXPECT_LE(read.places.front().items.size(), planner::Memory::maxItems);
}

TEST(PlannerMemory, ABrokenFileReadsAsEmptyAndIsReplaced) {
    test::TempFolder data;
    planner::Memory memory(data.path());
    // fileOf gives an optional, which has a value here because the memory was made with a folder.
    // The path exists as a name only; nothing has been written yet.
    const auto file = *memory.fileOf("app");
    // An output stream does not make folders, so without this the broken file would silently not
    // be written and the test would check a missing file.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "{\"places\": [ not json";
    EXPECT_TRUE(memory.read("app").places.empty());
    // Learning has to work on top of the broken file: what could not be read is given up, and the
    // one new place is all that is found afterwards.
    memory.learn("app", {menu("View", 2)});
    EXPECT_EQ(memory.read("app").places.size(), 1u);
}

TEST(PlannerMemory, AppsWithOddIdsGetFilesOfTheirOwnInTheFolder) {
    test::TempFolder data;
    planner::Memory memory(data.path());
    // If each slash were merely replaced by a hyphen, this id would become exactly the second one,
    // and two apps would share one memory. The names have to keep them apart.
    const auto a = *memory.fileOf("../../etc/passwd");
    const auto b = *memory.fileOf("..-..-etc-passwd");
    EXPECT_NE(a, b);
    // The dots and slashes of the id must not work as a path: both files are directly in the
    // memory folder.
    EXPECT_EQ(a.parent_path(), data / "memory");
    EXPECT_EQ(b.parent_path(), data / "memory");
}

} // namespace
} // namespace kestrio::stepd
