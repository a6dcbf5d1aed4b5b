// The capture against a scripted tree and simulated displays: display choice, element numbering
// and cuts, the blocklist, failures, developer files and settling.

#include "Kestrio/Screen/MacScreen.h"
#include "Kestrio/Image/Jpeg.h"
#include "Kestrio/Platform/Simulated/AccessibilitySimulated.h"
#include "Kestrio/Platform/Simulated/ScreenCaptureSimulated.h"
#include "support/RowName.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace kestrio {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The simulated tree answers for this id, so windows owned by it belong to the captured app.
// Windows owned by otherPid stand for some other program and must stay out of the picture unless
// they sit at the menu bar's level.
constexpr std::int32_t pid = 4242;
constexpr std::int32_t otherPid = 77;
// The two displays lie side by side: the primary spans x 0 to 1920 and the secondary x 1920 to
// 2920, y 0 to 500. A frame's x therefore tells which display it is on. The primary is shrunk to
// 1568 × 882 pixels, while the secondary keeps its 1000 × 500, so positions there need just an
// offset.
const CaptureDisplay primary{1, {0, 0, 1920, 1080}};
const CaptureDisplay secondary{2, {1920, 0, 1000, 500}};

// Wraps a frame the way the simulated tree expects it: an object whose "rect" holds x, y, width
// and height, in that order.
json rect(const ScreenRect& r) {
    return {{"rect", {r.x, r.y, r.width, r.height}}};
}

json button(const std::string& title, const ScreenRect& frame) {
    return {{"AXRole", "AXButton"}, {"AXTitle", title}, {"AXFrame", rect(frame)}};
}

// Builds an application with one standard window. The window is stored once, under the id "w", and
// the focused window is a reference to that id, so a test that changes or adds windows does not
// have to keep two copies in step.
json appWith(const std::string& title, const ScreenRect& frame, json children) {
    json window{{"id", "w"},        {"AXRole", "AXWindow"},   {"AXSubrole", "AXStandardWindow"},
                {"AXTitle", title}, {"AXFrame", rect(frame)}, {"AXChildren", std::move(children)}};
    return {{"AXRole", "AXApplication"},
            {"AXWindows", json::array({window})},
            {"AXFocusedWindow", {{"ref", "w"}}}};
}

// No window title is asked for here, so the app's windows are kept whatever they are called. A
// test that wants the title filter sets windowTitle on the rig's own copy.
const TargetApp target{pid, DesktopApp{"Sample", "org.kestrio.Sample", "1.0"}, std::nullopt};

// Time that moves only when the capture sleeps.
struct FakeTime {
    // Starts at the clock's epoch. Tests compare differences, so the starting value does not
    // matter.
    std::chrono::steady_clock::time_point now{};
    std::vector<std::chrono::milliseconds> sleeps;
};

// Holds what a MacScreen depends on and lets a test change it between captures. The blocklist,
// devControl, root and app are read through the rig when the screen asks for them, so a later
// change reaches a screen already made. The rig must therefore outlive that screen.
struct Rig {
    // Shared with the screen that make() builds, so a test can read call counts or script a
    // failure after the screen exists.
    std::shared_ptr<AccessibilitySimulated> tree;
    std::shared_ptr<ScreenCaptureSimulated> screen;
    std::shared_ptr<FakeTime> time = std::make_shared<FakeTime>();
    std::vector<std::string> blocklist{"org.keepassxc.KeePassXC"};
    bool devControl = false;
    std::filesystem::path root;
    // Resetting this stands for having no app in front, which the capture reports as noFrontApp.
    std::optional<TargetApp> app = target;
    // This and accessibilityOn are handed over when make() runs, unlike the fields above, so a
    // test assigns them before that call. Left empty, they do not stop a capture.
    std::function<bool(std::int32_t)> needsRestart;
    std::function<bool()> accessibilityOn;

    // The main display's id is the primary's even when the display list lacks it. That is how a
    // test sets up a machine whose main display cannot be found.
    Rig(json tree_, std::vector<ScreenCaptureSimulated::Window> windows,
        std::vector<CaptureDisplay> displays = {primary, secondary})
        : tree(std::make_shared<AccessibilitySimulated>(pid, tree_)),
          screen(std::make_shared<ScreenCaptureSimulated>(std::move(displays), std::move(windows),
                                                          primary.id)) {}

    MacScreen make() {
        // The lambdas for time copy this shared pointer, while the others go through the rig.
        auto clock = time;
        MacScreen::Environment environment{screen,
                                           tree,
                                           [this] { return blocklist; },
                                           [this] { return devControl; },
                                           [this] { return root; },
                                           [clock] { return clock->now; },
                                           [clock](std::chrono::milliseconds duration, std::stop_token) {
                                               // Returns at once: it notes the length asked for and
                                               // moves the clock on by it. A wait of three seconds
                                               // thus costs the test no real time, and the recorded
                                               // lengths can be compared exactly. The stop token is
                                               // ignored.
                                               clock->sleeps.push_back(duration);
                                               clock->now += duration;
                                           },
                                           needsRestart,
                                           accessibilityOn};
        return MacScreen([this] { return app; }, std::move(environment));
    }
};

// Describes one on-screen window filled with a single colour, so a pixel of the picture tells
// which window was drawn there. Lists of these windows run from front to back: the first one
// covers those after it.
ScreenCaptureSimulated::Window window(std::uint32_t id, std::int32_t owner, const ScreenRect& frame,
                                      ScreenCaptureSimulated::Colour colour, int layer = WindowLayer::normal,
                                      std::optional<std::string> title = "Report") {
    return {CaptureWindow{id, layer, owner, std::move(title), frame}, colour};
}

TEST(MacScreen, CapturesTheDisplayUnderTheWindowsMiddle) {
    // The middle of this frame is (2300, 250), which falls on the secondary display. The other
    // app's window lies on the primary and must not influence the choice.
    const ScreenRect frame{2000, 100, 600, 300};
    Rig rig(appWith("Report", frame, json::array({button("Save", {2100, 200, 100, 40})})),
            {window(10, pid, frame, {0, 0, 255}), window(11, otherPid, {0, 0, 800, 600}, {0, 255, 0})});
    MacScreen screen = rig.make();

    const std::optional<Capture> capture = screen.capture({});
    ASSERT_TRUE(capture);
    // The secondary display is small enough to be sent unscaled, one pixel for each point.
    EXPECT_EQ(capture->geometry, (CaptureGeometry{secondary.frame, 1000, 500}));
    EXPECT_EQ(screen.lastDisplay(), secondary.id);
    EXPECT_EQ(capture->app, target.app);
    EXPECT_EQ(capture->windowTitle, "Report");
    ASSERT_EQ(capture->elements.size(), 1u);
    // The box is relative to the display and not to the whole desktop: 2100 − 1920 gives x = 180,
    // and y stays 200.
    EXPECT_EQ(capture->elements[0],
              (DesktopElement{"e1", "button", "Save", {}, "Report", Box{180, 200, 100, 40}}));

    // The JPEG is of that display, with the app's window drawn and the rest black.
    const std::optional<RgbImage> image = Jpeg::decode(capture->jpeg);
    ASSERT_TRUE(image);
    // Pixels are stored row by row with three bytes each, so the offset is (y × width + x) × 3.
    // The index 2 used below is blue, the colour of the app's window.
    const auto pixel = [&](int x, int y) {
        const auto at = image->pixels.begin() + (std::ptrdiff_t(y) * image->width + x) * 3;
        return std::vector<int>{at[0], at[1], at[2]};
    };
    // Pixel (300, 250) is screen point (2220, 250), inside the window, and (20, 20) is (1940, 20),
    // outside it. The limits leave room for what JPEG compression does to exact colours.
    EXPECT_GT(pixel(300, 250)[2], 200);
    EXPECT_LT(pixel(20, 20)[2], 30);
    // The filter names the app's window alone, so the other app was left out by choice and not
    // merely because it sits on another display. The colour is left empty because just the
    // window's description is compared.
    EXPECT_EQ(rig.screen->lastFilter().windows, std::vector<CaptureWindow>{window(10, pid, frame, {}).info});
}

// GTK 4 names a window it has no title for after its class; the window manager's title is what
// the person reads, in the window's title and in the context of its controls alike.
TEST(MacScreen, AWindowTitledByItsClassTakesTheWindowManagersTitle) {
    const ScreenRect frame{100, 100, 600, 300};
    // The first name in a pair is the title the tree gives, the second the title expected in the
    // capture. "PowerWindow" ends like a class name too, but its on-screen window has no title to
    // take instead, so the name that was read stays.
    for (const auto& [read, shown] : {std::pair{"GlWindow", "Logs"},
                                      {"GtkShortcutsWindow", "Shortcuts"},
                                      {"Report", "Report"},
                                      {"PowerWindow", "PowerWindow"}}) {
        // The on-screen window is larger than the frame: 5 points at the left, right and bottom,
        // and 30 at the top. The two must still be recognised as the same window for the title to
        // be taken over.
        Rig rig(appWith(read, frame, json::array({button("Save", {200, 200, 100, 40})})),
                {window(10, pid, {95, 70, 610, 335}, {0, 0, 255}, WindowLayer::normal,
                        std::string(read) == "PowerWindow" ? std::optional<std::string>() : shown)});
        const std::optional<Capture> capture = rig.make().capture({});
        ASSERT_TRUE(capture);
        EXPECT_EQ(capture->windowTitle, shown);
        ASSERT_EQ(capture->elements.size(), 1u);
        EXPECT_EQ(capture->elements[0].context, shown);
    }
}

// The picture is taken while the read runs, of the display under the app's front window; when
// the read puts the window on another display, the picture is taken again there.
TEST(MacScreen, TheReadsWindowOverrulesTheDisplayGuessedForThePicture) {
    const ScreenRect frame{2000, 100, 600, 300};
    // Window 10 is listed first and so is in front. Its middle, (400, 300), makes the primary
    // display the first guess, while the focused window that the read finds has its middle at
    // (2300, 250), on the secondary.
    Rig rig(appWith("Report", frame, json::array()),
            {window(10, pid, {0, 0, 800, 600}, {0, 255, 0}), window(12, pid, frame, {0, 0, 255})});
    MacScreen screen = rig.make();
    const std::optional<Capture> capture = screen.capture({});
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->geometry, (CaptureGeometry{secondary.frame, 1000, 500}));
    const std::optional<RgbImage> image = Jpeg::decode(capture->jpeg);
    ASSERT_TRUE(image);
    // A picture of the primary would be 1568 pixels wide, so this width shows that the second
    // picture is the one returned.
    EXPECT_EQ(image->width, 1000);
    // One picture for the guess and one for the correction. When the guess holds, the second is
    // not needed.
    EXPECT_EQ(rig.screen->screenshots(), 2);
}

TEST(MacScreen, FallsBackToTheMainDisplayThenTheFirst) {
    // The middle of this frame is on neither display, and the app has no on-screen window to guess
    // from, so the choice must come from the fallbacks.
    const ScreenRect offScreen{5000, 5000, 100, 100};
    Rig rig(appWith("Report", offScreen, json::array()), {});
    EXPECT_EQ(rig.make().capture({})->geometry.area, primary.frame);

    // The main display's id is not in this list, which leaves the first display listed.
    Rig noMain(appWith("Report", offScreen, json::array()), {}, {secondary});
    EXPECT_EQ(noMain.make().capture({})->geometry.area, secondary.frame);
}

TEST(MacScreen, ClipsDropsAndNumbersElementsWithoutGaps) {
    // Sizes are judged in pixels, after scaling by 1568 / 1920, about 0.817. "Last" is 4 points
    // wide but comes to about 3.3 pixels, so it is dropped although 4 itself would pass. "Low"
    // comes to about 2.8, rounds to 3 and goes too.
    json buttons = json::array({
        button("Off", {-300, 100, 100, 40}),  // wholly off every display
        button("Thin", {100, 100, 3, 40}),    // under 4 pixels wide
        button("Edge", {1880, 100, 100, 40}), // clipped at the display's right edge
        button("Low", {100, 100, 100, 3.4}),  // rounds to 3 pixels high
        button("Next", {300, 100, 100, 40}),
        button("Last", {500, 100, 4, 4}),
    });
    Rig rig(appWith("Report", {0, 0, 1920, 1080}, buttons),
            {window(10, pid, {0, 0, 1920, 1080}, {0, 0, 255})});
    const std::optional<Capture> capture = rig.make().capture({});
    ASSERT_TRUE(capture);
    // 1920 × 1080 points become 1568 × 882 pixels.
    std::vector<std::pair<std::string, std::string>> refs;
    for (const DesktopElement& element : capture->elements)
        refs.emplace_back(element.ref, element.name);
    // Numbers are given after the dropping: "Edge" is third in the tree and still becomes e1. A
    // gap would show that refs were handed out while reading.
    EXPECT_EQ(refs, (std::vector<std::pair<std::string, std::string>>{{"e1", "Edge"}, {"e2", "Next"}}));
    // "Edge" runs from 1880 to 1980 points and is cut at 1920, so its box has to end exactly on
    // the picture's last column.
    EXPECT_EQ(capture->elements[0].box.x + capture->elements[0].box.width, 1568);
}

TEST(MacScreen, SendsTheFirst300AndCutsLongTexts) {
    json buttons = json::array();
    // The buttons form a grid of 30 columns and 30 rows. The last one starts at (1740, 870), so
    // the whole grid lies on the display and none is dropped for its place or size; just the limit
    // on the number sent can shorten the list.
    for (int i = 0; i < 900; ++i)
        buttons.push_back(
            button("B" + std::to_string(i), {double(i % 30) * 60, double(i / 30) * 30, 50, 20}));
    const std::string longTitle(200, 'T');
    Rig rig(appWith(longTitle, {0, 0, 1920, 1080}, buttons),
            {window(10, pid, {0, 0, 1920, 1080}, {0, 0, 255})});
    const std::optional<Capture> capture = rig.make().capture({});
    ASSERT_TRUE(capture);
    ASSERT_EQ(capture->elements.size(), 300u);
    // Names count from 0 and refs from 1, so the 300th button is B299 with the ref e300.
    EXPECT_EQ(capture->elements.back().name, "B299");
    EXPECT_EQ(capture->elements.back().ref, "e300");
    // The cut at 120 applies to the window's title and, below, to the same title where it serves
    // as a control's context.
    EXPECT_EQ(capture->windowTitle, std::string(120, 'T'));
    EXPECT_EQ(capture->elements.front().context, std::string(120, 'T'));
}

TEST(MacScreen, ABlockedAppIsNeitherReadNorCaptured) {
    Rig rig(appWith("Vault", {0, 0, 800, 600}, json::array({button("Unlock", {10, 10, 80, 20})})), {});
    MacScreen screen = rig.make();
    // A first capture of an allowed app gives lastDisplay() a value, so the end of the test can
    // show that the refused capture left it alone.
    ASSERT_TRUE(screen.capture({}));
    ASSERT_EQ(screen.lastDisplay(), primary.id);

    // The first capture has already moved the counters, so they are compared with their values
    // from here and not with zero.
    const auto callsBefore = rig.tree->calls();
    const int shotsBefore = rig.screen->screenshots();
    // The id is in capitals while the blocklist has it in mixed case, so the match must ignore
    // case. The same screen is used again, which also shows that the app is looked up anew at each
    // capture.
    rig.app = TargetApp{pid, DesktopApp{"KeePassXC", "ORG.KEEPASSXC.KEEPASSXC", {}}, {}};
    rig.blocklist = {"org.keepassxc.KeePassXC"};
    const int readsBefore = rig.screen->contentReads();
    // A blocked app yields an empty result and not an exception, so callers have to tell this
    // apart from the failures that are thrown.
    EXPECT_EQ(screen.capture({}), std::nullopt);
    EXPECT_EQ(rig.tree->calls(), callsBefore);
    EXPECT_EQ(rig.screen->screenshots(), shotsBefore);
    // Even the list of windows is not asked for, so the blocklist has to be consulted before the
    // other work begins.
    EXPECT_EQ(rig.screen->contentReads(), readsBefore);
    EXPECT_EQ(screen.lastDisplay(), primary.id);
}

TEST(MacScreen, FailuresAreTypedAndLeftForTheDeveloper) {
    const test::TempFolder folder;
    const std::filesystem::path root = folder / "records";
    // Returns the whole file, so the comparisons below also catch text left over from an earlier
    // failure. A file that does not exist reads as an empty string.
    const auto lastError = [&] {
        std::ifstream in(root / DevSnapshot::lastError);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };

    // This rig has neither a display nor, after the reset below, an app. Both failures are
    // possible at once, and the missing app has to be the one reported.
    Rig rig(appWith("Report", {0, 0, 800, 600}, json::array()), {}, {});
    rig.root = root;
    rig.app.reset();
    MacScreen screen = rig.make();
    try {
        screen.capture({});
        ADD_FAILURE() << "captured without a target";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.kind, CaptureError::Kind::noFrontApp);
    }
    EXPECT_FALSE(std::filesystem::exists(root)) << "developer files only with devControl on";

    // The same screen is used on purpose: the switch takes effect without making a new one.
    rig.devControl = true;
    rig.app = target;
    try {
        screen.capture({});
        ADD_FAILURE() << "captured without a display";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.kind, CaptureError::Kind::noDisplay);
    }
    EXPECT_EQ(lastError(), "noDisplay\n");
    // Neither attempt got as far as a display, so there is still none to report.
    EXPECT_EQ(screen.lastDisplay(), std::nullopt);

    Rig broken(appWith("Report", {0, 0, 800, 600}, json::array()), {});
    broken.root = root;
    broken.devControl = true;
    broken.screen->failScreenshots(true);
    MacScreen brokenScreen = broken.make();
    // The grabber's own exception reaches the caller with its type unchanged, and its message
    // becomes the text of the error file, in place of the "noDisplay" written before.
    EXPECT_THROW(brokenScreen.capture({}), ScreenCaptureFailure);
    EXPECT_EQ(lastError(), "the screen could not be grabbed\n");
}

// An app that must be restarted is only asked about when nothing of it could be read.
TEST(MacScreen, AnEmptyReadOfAnAppThatMustBeRestartedNamesIt) {
    const ScreenRect frame{100, 100, 400, 300};
    std::vector<std::int32_t> asked;
    Rig rig(appWith("Report", frame, json::array({button("Save", {150, 150, 100, 40})})),
            {window(10, pid, frame, {0, 0, 255})});
    // Notes whom it was asked about, so the test can check both that the question was put and how
    // often.
    rig.needsRestart = [&](std::int32_t about) {
        asked.push_back(about);
        return true;
    };
    EXPECT_TRUE(rig.make().capture({}));
    EXPECT_TRUE(asked.empty());

    // The same window without children: the tree answers but offers no control, which counts as an
    // empty read.
    Rig empty(appWith("Report", frame, json::array()), {window(10, pid, frame, {0, 0, 255})});
    // The copied function still refers to the same list, so "asked" covers both rigs.
    empty.needsRestart = rig.needsRestart;
    try {
        empty.make().capture({});
        ADD_FAILURE() << "the capture went on";
    } catch (const AppNeedsRestart& restart) {
        EXPECT_EQ(restart.app, target.app.name);
    }
    // Exactly one question over the two captures: none for the app that could be read, one for the
    // app that could not.
    EXPECT_EQ(asked, std::vector<std::int32_t>{pid});

    // With "no" as the answer, an empty read is accepted and the capture goes on without elements.
    empty.needsRestart = [](std::int32_t) { return false; };
    EXPECT_TRUE(empty.make().capture({}));
}

// Turned off after the app joined: the app still answers, but it is not read, nor captured.
TEST(MacScreen, WithAccessibilityTurnedOffNothingIsReadOrCaptured) {
    const ScreenRect frame{100, 100, 400, 300};
    Rig rig(appWith("Report", frame, json::array({button("Save", {150, 150, 100, 40})})),
            {window(10, pid, frame, {0, 0, 255})});
    bool on = false;
    // Refers to the local flag, so flipping it below reaches the screen that already exists.
    rig.accessibilityOn = [&] { return on; };
    MacScreen screen = rig.make();
    try {
        screen.capture({});
        ADD_FAILURE() << "the capture went on";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.kind, CaptureError::Kind::accessibilityOff);
    }
    // No call at all was made to the tree, which means the setting is checked before reading and
    // not after an empty result.
    EXPECT_EQ(rig.tree->calls(), AccessibilitySimulated::Calls{});
    EXPECT_EQ(screen.lastDisplay(), std::nullopt);

    on = true;
    EXPECT_TRUE(screen.capture({}));
}

TEST(MacScreen, WritesOneTimingLineWithDevControl) {
    const test::TempFolder folder;
    const std::filesystem::path root = folder / "records";
    // "Covered" is read but not sent: the app's own pop-up in front holds its middle.
    Rig rig(appWith("Report", {0, 0, 800, 600},
                    json::array({button("Save", {10, 10, 80, 20}), button("Covered", {400, 300, 80, 20})})),
            {window(11, pid, {350, 250, 200, 100}, {0, 255, 0}, WindowLayer::popUpMenu),
             window(10, pid, {0, 0, 800, 600}, {0, 0, 255})});
    rig.devControl = true;
    rig.root = root;
    ASSERT_TRUE(rig.make().capture({}));
    std::ifstream in(root / DevSnapshot::lastCapture);
    std::string line;
    std::getline(in, line);
    // The whole line has to match. The pop-up spans x 350 to 550 and y 250 to 350, and the middle
    // of "Covered" is (440, 310), so 2 are seen and 1 is sent.
    EXPECT_TRUE(std::regex_match(
        line, std::regex(R"(read \d+\.\d\ds, 2 seen, 1 sent, capture \d+\.\d\ds, jpeg \d+ KB)")))
        << line;
}

// A pop-over's frames as GTK 4 on X11 gives them: where its parent would lay it out. Its controls
// are moved to where the app's one pop-up window of that size is.
struct PopUpRow : test::NamedRow {
    std::vector<ScreenRect> popUps; // the app's pop-up windows on screen
    ScreenRect expected;            // where "About" is sent, in screen points
};

class PopUpShift : public testing::TestWithParam<PopUpRow> {};

TEST_P(PopUpShift, MovesAPopUpsControlsToWhereItsWindowIs) {
    // "About" sits 10 points right of the popover's corner and 15 below it. With the pop-up window
    // at (500, 40) it must land at (510, 55), keeping that offset.
    json popover{{"AXRole", "AXMenu"},
                 {"AXFrame", rect({600, 5, 200, 150})},
                 {"AXChildren", {button("About", {610, 20, 100, 20})}}};
    // The popover is a child of the button that opens it, so the shift has to apply to a part of
    // the tree and leave "Menu" and the rest of the window where they are.
    json opener = button("Menu", {100, 0, 40, 20});
    opener["AXChildren"] = json::array({popover});
    std::vector<ScreenCaptureSimulated::Window> windows;
    std::uint32_t id = 20;
    // The pop-ups go in before the main window because the list runs from front to back.
    for (const ScreenRect& frame : GetParam().popUps)
        windows.push_back(window(id++, pid, frame, {0, 255, 0}, WindowLayer::popUpMenu));
    windows.push_back(window(10, pid, {0, 0, 800, 600}, {0, 0, 255}));
    Rig rig(appWith("Report", {0, 0, 800, 600}, json::array({opener})), windows);
    const std::optional<Capture> capture = rig.make().capture({});
    ASSERT_TRUE(capture);
    ASSERT_EQ(capture->elements.size(), 2u);
    EXPECT_EQ(capture->elements[1].name, "About");
    // The rows give screen points, while the capture holds pixels of a scaled picture, so the
    // expected frame goes through the capture's own geometry.
    EXPECT_EQ(capture->elements[1].box, capture->geometry.box(GetParam().expected));
}

// Controls are moved just when one pop-up window has the popover's size. A width of 300 against
// 200 is no match, two windows of the right size leave it open which one is meant, and with none
// there is nothing to go by; in these cases the frame is taken as read.
INSTANTIATE_TEST_SUITE_P(
    MacScreen, PopUpShift,
    testing::Values(PopUpRow{"ElsewhereOfTheSameSize", {{500, 40, 200, 150}}, {510, 55, 100, 20}},
                    PopUpRow{"WhereTheFrameSays", {{600, 5, 200, 150}}, {610, 20, 100, 20}},
                    PopUpRow{"OfAnotherSize", {{500, 40, 300, 150}}, {610, 20, 100, 20}},
                    PopUpRow{
                        "TwoOfThatSize", {{500, 40, 200, 150}, {100, 300, 200, 150}}, {610, 20, 100, 20}},
                    PopUpRow{"None", {}, {610, 20, 100, 20}}),
    test::rowName);

// A window's frames as GTK 4 on X11 gives them: from its corner, as if it sat at 0,0. They are
// moved to where the app's window of that size, with a margin around it, is.
struct CornerRow : test::NamedRow {
    ScreenRect frame;                     // the window as the app gives it
    ScreenRect onScreen;                  // its window on screen
    ScreenRect expected;                  // where "Save" is sent, in screen points
    std::vector<ScreenRect> inFront = {}; // other windows of the app, in front of it
};

class CornerShift : public testing::TestWithParam<CornerRow> {};

TEST_P(CornerShift, MovesAWindowsControlsToWhereItIs) {
    const ScreenRect& frame = GetParam().frame;
    std::vector<ScreenCaptureSimulated::Window> windows;
    std::uint32_t id = 20;
    for (const ScreenRect& other : GetParam().inFront)
        windows.push_back(window(id++, pid, other, {0, 255, 0}));
    windows.push_back(window(10, pid, GetParam().onScreen, {0, 0, 255}));
    // "Save" lies 10 points in from the window's corner in both directions, so its expected place
    // is the real corner plus 10.
    Rig rig(appWith("Report", frame, json::array({button("Save", {frame.x + 10, frame.y + 10, 80, 20})})),
            windows);
    const std::optional<Capture> capture = rig.make().capture({});
    ASSERT_TRUE(capture);
    ASSERT_EQ(capture->elements.size(), 1u);
    EXPECT_EQ(capture->elements[0].box, capture->geometry.box(GetParam().expected));
}

// The margin comes from the difference in size. In the first row 960 − 950 leaves 5 on each side,
// so the corner is (485, 245) and "Save" lands at (495, 255). Under a title bar, 952 − 950 gives a
// border of 1 and 612 − 590 leaves 21 above, so the corner is (481, 241). In "WhereTheFrameSays"
// the frame already fits inside its window, and nothing moves. In the last row the dialog would
// leave 50 around the frame, but the window itself leaves 0 and wins.
INSTANTIATE_TEST_SUITE_P(
    MacScreen, CornerShift,
    testing::Values(
        // GTK's resize border of 5 points around it.
        CornerRow{"PlacedByAWindowManager", {0, 0, 950, 590}, {480, 240, 960, 600}, {495, 255, 80, 20}},
        // A window manager's frame: a border of 1 and a title bar of 20 on top.
        CornerRow{"UnderATitleBar", {0, 0, 950, 590}, {480, 220, 952, 612}, {491, 251, 80, 20}},
        CornerRow{"AtTheScreensCornerIndeed", {0, 0, 950, 590}, {0, 0, 950, 590}, {10, 10, 80, 20}},
        CornerRow{"WhereTheFrameSays", {480, 240, 950, 590}, {475, 235, 960, 600}, {490, 250, 80, 20}},
        CornerRow{"NoWindowOfThatSize", {0, 0, 400, 300}, {0, 0, 950, 590}, {10, 10, 80, 20}},
        // A dialog over the whole window fits it too, with a margin; the window itself fits closer.
        CornerRow{"NotTheDialogOverIt",
                  {0, 0, 950, 590},
                  {0, 0, 950, 590},
                  {10, 10, 80, 20},
                  {{300, 300, 1000, 640}}}),
    test::rowName);

// The main window "Report" at 0,0 with three buttons (one under the dialog, one beside it, one
// whose middle the dialog leaves free), and a dialog "Export" over its middle.
json appWithDialog() {
    // The dialog spans x 200 to 600 and y 150 to 450. The middle of "Under" is (400, 270), inside
    // it, and that of "Beside" (70, 520), below it. "Edge" has its middle at (190, 270), just left
    // of the dialog, although its right-hand part is covered.
    json app =
        appWith("Report", {0, 0, 800, 600},
                json::array({button("Under", {350, 250, 100, 40}), button("Beside", {20, 500, 100, 40}),
                             button("Edge", {170, 250, 40, 40})}));
    // Comes after the main window in the tree although it is in front on screen. What covers what
    // must therefore come from the list of on-screen windows.
    app["AXWindows"].push_back({{"AXRole", "AXWindow"},
                                {"AXSubrole", "AXDialog"},
                                {"AXTitle", "Export"},
                                {"AXFrame", rect({200, 150, 400, 300})},
                                {"AXChildren", {button("OK", {450, 380, 80, 30})}}});
    return app;
}

// Keeps the order in which the elements are sent, so comparisons check the order as well as the
// choice.
std::vector<std::string> sentNames(const Capture& capture) {
    std::vector<std::string> names;
    for (const DesktopElement& element : capture.elements)
        names.push_back(element.name);
    return names;
}

// Only what the picture shows is sent: not a control under a dialog of the app (whose window on
// screen is its frame grown by a window manager's title bar), not those of a window left out.
TEST(MacScreen, SendsOnlyTheControlsThatThePictureShows) {
    // The dialog's window is its frame plus 1 point at the left, right and bottom and 24 at the
    // top. It starts at x 199, so the middle of "Edge", at 190, stays free.
    const std::vector<ScreenCaptureSimulated::Window> windows{
        window(11, pid, {199, 126, 402, 325}, {0, 255, 0}, WindowLayer::normal, "Export"),
        window(10, pid, {0, 0, 800, 600}, {0, 0, 255})};
    Rig rig(appWithDialog(), windows);
    const std::optional<Capture> capture = rig.make().capture({});
    ASSERT_TRUE(capture);
    EXPECT_EQ(sentNames(*capture), (std::vector<std::string>{"Beside", "Edge", "OK"}));

    // The dialog left out of the picture: its controls are not sent, and what it covered is.
    rig.app->windowTitle = "Report";
    // With a title asked for, the "Export" window is filtered out of the picture. Cover has to be
    // worked out from the windows that are kept, or "Under" would be missing although the picture
    // shows it.
    const std::optional<Capture> alone = rig.make().capture({});
    ASSERT_TRUE(alone);
    EXPECT_EQ(sentNames(*alone), (std::vector<std::string>{"Under", "Beside", "Edge"}));
}

TEST(MacScreen, AnAppWithNoWindowOnScreenSendsNoControls) {
    Rig rig(appWithDialog(), {window(12, otherPid, {0, 0, 800, 600}, {0, 255, 0})});
    // The tree still offers four controls, but the picture holds none of the app's windows. The
    // capture succeeds all the same, with an empty list.
    const std::optional<Capture> capture = rig.make().capture({});
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->elements, std::vector<DesktopElement>{});
}

struct KeepRow : test::NamedRow {
    CaptureWindow window;
    // The window title asked for, not that of the window above. Without one, titles play no part.
    std::optional<std::string> title;
    bool kept;
};

class KeptWindows : public testing::TestWithParam<KeepRow> {};

// The content holds a single window, so the number kept is 1 or 0 and answers the question for
// that row.
TEST_P(KeptWindows, AreTheAppsOwnAndTheMenuBarLevel) {
    const KeepRow& row = GetParam();
    const auto kept = MacScreen::keptWindows(ShareableContent{{primary}, {row.window}}, pid, row.title);
    EXPECT_EQ(kept.size(), row.kept ? 1u : 0u);
}

// Ownership and layer come first: a window of another app stays just at the menu bar's level, and
// the app's own desktop window goes. A title then narrows down normal windows by containment,
// ignoring case, so "report" finds "Quarterly REPORT.pdf". Pop-up menus are exempt, and windows
// without a title or with an empty one stay, because nothing shows that they are the wrong ones.
INSTANTIATE_TEST_SUITE_P(
    Windows, KeptWindows,
    testing::ValuesIn(std::vector<KeepRow>{
        {"OwnWindow", {1, WindowLayer::normal, pid, "Report", {}}, {}, true},
        {"OtherAppsWindow", {1, WindowLayer::normal, otherPid, "Report", {}}, {}, false},
        {"OtherAppsMenuBarLevel", {1, WindowLayer::menuBar, otherPid, "Panel", {}}, {}, true},
        {"OwnDesktopWindow", {1, WindowLayer::desktop, pid, "Desk", {}}, {}, false},
        {"OwnPopUpMenu", {1, WindowLayer::popUpMenu, pid, "Other", {}}, std::string("Report"), true},
        {"TitleMatchesIgnoringCase",
         {1, WindowLayer::normal, pid, "Quarterly REPORT.pdf", {}},
         std::string("report"),
         true},
        {"TitleDiffers", {1, WindowLayer::normal, pid, "Notes", {}}, std::string("Report"), false},
        {"UntitledKept", {1, WindowLayer::normal, pid, std::nullopt, {}}, std::string("Report"), true},
        {"EmptyTitleKept", {1, WindowLayer::normal, pid, "", {}}, std::string("Report"), true},
    }),
    test::rowName);

struct SettleRow : test::NamedRow {
    SettleWait wait;
    // The waits expected, in order. Their number matters as much as their lengths.
    std::vector<std::chrono::milliseconds> sleeps;
};

class MacScreenSettleWait : public ::testing::TestWithParam<SettleRow> {};

TEST_P(MacScreenSettleWait, ReturnsOnTheSecondStillThumbnail) {
    Rig rig(appWith("Report", {0, 0, 800, 600}, json::array()),
            {window(10, pid, {0, 0, 800, 600}, {200, 0, 0})});
    MacScreen screen = rig.make();
    // Before a first capture there is no last display, so settling takes no picture and comes
    // back.
    screen.settle({}, GetParam().wait);
    EXPECT_EQ(rig.screen->screenshots(), 0) << "nothing captured yet: no display to watch";

    ASSERT_TRUE(screen.capture({}));
    const int before = rig.screen->screenshots();
    // Clears what was slept so far, so that the list holds the waits of the next call alone.
    rig.time->sleeps.clear();
    screen.settle({}, GetParam().wait);
    // The window never changes colour, so the second thumbnail equals the first and two are
    // enough.
    EXPECT_EQ(rig.screen->screenshots() - before, 2);
    EXPECT_EQ(rig.time->sleeps, GetParam().sleeps);
    const ContentFilter last = rig.screen->lastFilter();
    EXPECT_EQ(last.windows.size(), 1u);
}

// On a still screen the full wait takes 220 ms in total and the brief one 90 ms.
INSTANTIATE_TEST_SUITE_P(Rows, MacScreenSettleWait,
                         ::testing::Values(SettleRow{"Full", SettleWait::full, {100ms, 120ms}},
                                           SettleRow{"Brief", SettleWait::brief, {40ms, 50ms}}),
                         test::rowName);

TEST(MacScreenSettle, GivesUpAfterThreeSecondsOfMotion) {
    Rig rig(appWith("Report", {0, 0, 800, 600}, json::array()),
            {window(10, pid, {0, 0, 800, 600}, {200, 0, 0})});
    MacScreen screen = rig.make();
    ASSERT_TRUE(screen.capture({}));
    // Repaints the window at each picture, switching between two reds by the parity of the count,
    // so successive thumbnails differ and the screen never looks still. The hook holds a plain
    // pointer because the simulated screen keeps the hook: a shared pointer would make the screen
    // own itself.
    rig.screen->onScreenshot([screen = rig.screen.get()](int count) {
        screen->paint(10, {std::uint8_t(count % 2 ? 250 : 0), 0, 0});
    });
    const auto start = rig.time->now;
    screen.settle({}, SettleWait::full);
    const auto waited = rig.time->now - start;
    // The limit is measured on the fake clock. It may be overrun by the wait in progress, hence
    // the 300 ms of room.
    EXPECT_GE(waited, 3s);
    EXPECT_LT(waited, 3s + 300ms);
}

TEST(MacScreenSettle, StopsWhenTheGuideStops) {
    Rig rig(appWith("Report", {0, 0, 800, 600}, json::array()),
            {window(10, pid, {0, 0, 800, 600}, {200, 0, 0})});
    MacScreen screen = rig.make();
    ASSERT_TRUE(screen.capture({}));
    std::stop_source stop;
    // The stop arrives while the first thumbnail is being taken. Settling must notice it before
    // taking another, so the count rises by one and not by two.
    rig.screen->onScreenshot([&](int) { stop.request_stop(); });
    const int before = rig.screen->screenshots();
    screen.settle(stop.get_token(), SettleWait::full);
    EXPECT_EQ(rig.screen->screenshots() - before, 1);

    // Settling is a courtesy before the next capture, so a failure to list the windows must not
    // reach the caller. An exception here would fail the test.
    rig.screen->failContent(true);
    screen.settle({}, SettleWait::full); // swallowed
}

TEST(DevSnapshot, WritesTheWholeMainDisplay) {
    const test::TempFolder folder;
    const std::filesystem::path root = folder / "records";
    // The secondary display is listed first, so the main one has to be found by its id and not by
    // its place in the list. The window belongs to another app, which a normal capture would leave
    // out.
    ScreenCaptureSimulated screen({secondary, primary}, {window(10, otherPid, {0, 0, 400, 300}, {0, 0, 250})},
                                  primary.id);
    DevSnapshot::take(screen, root);
    std::ifstream in(root / DevSnapshot::snapshot, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::optional<RgbImage> image = Jpeg::decode(bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 1568); // every window drawn, whoever owns it
    EXPECT_GT(image->pixels[2], 200);

    // The main id is not among the displays here. The folder is removed first, so that its absence
    // afterwards shows that nothing was written.
    ScreenCaptureSimulated noMain({secondary}, {}, primary.id);
    std::filesystem::remove_all(root);
    DevSnapshot::take(noMain, root);
    EXPECT_FALSE(std::filesystem::exists(root));
}

} // namespace
} // namespace kestrio
