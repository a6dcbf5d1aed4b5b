/*
 * Runs the pointer without a real mouse, clock or compositor: presses come from a simulated
 * monitor, delayed tasks are collected and run by hand, and each step's outcome lands in a list of
 * events. A step begins with point() or explain() and waits with one mouse handler registered,
 * until a press, a button of the sign, finish(), a new step or destruction ends it. Its callback
 * then runs once and the handler goes. Controls and presses use top-left-origin coordinates, while
 * panel frames and drawings use bottom-left ones, so many expectations flip y by the screen
 * height.
 */
#include "Kestrio/Overlay/Pointer.h"

#include "Kestrio/Overlay/Colours.h"
#include "Kestrio/Overlay/SignButton.h"
#include "Kestrio/Platform/Simulated/CompositorSimulated.h"
#include "Kestrio/Platform/Simulated/MouseMonitorSimulated.h"
#include "Kestrio/Platform/Simulated/ReduceMotionSimulated.h"
#include "support/RowName.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kestrio {
namespace {

// Fills in only the sign's text and the expected action; the other fields keep their defaults. The
// tests use the types "click" and "type".
PointStep step(const std::string& type, const std::string& sign = "Click Save") {
    PointStep step;
    step.sign = sign;
    step.expect.type = type;
    return step;
}

// Keeps the sign's own order, so comparing the result checks the order of the buttons as well as
// their titles.
std::vector<std::string> titles(const SignView& sign) {
    std::vector<std::string> names;
    for (const SignButton* button : sign.buttons())
        names.push_back(button->title().toStdString());
    return names;
}

// A pointer on the offscreen screen with a scripted mouse and a hand-run timer.
class PointerTest : public testing::Test {
protected:
    // The control, top-left-origin points, well inside the screen.
    const ScreenRect control{100, 300, 80, 20};

    // Shared with the pointer, so a test can send presses and count handlers even after the
    // pointer is gone.
    std::shared_ptr<MouseMonitorSimulated> mouse = std::make_shared<MouseMonitorSimulated>();
    std::shared_ptr<ReduceMotionSimulated> motion = std::make_shared<ReduceMotionSimulated>(false);
    struct Task {
        std::chrono::milliseconds delay;
        std::function<void()> run;
    };
    // Nothing in here runs by itself. A test calls run() when the delay is meant to be over, which
    // also lets it do so too late.
    std::vector<Task> scheduled;
    // Read through the ownsPress callback at the time of a press, so a test can change it while a
    // step is waiting.
    bool ownWindowHere = false;
    // Before the pointer: a step still waiting when the test ends is answered into it.
    std::vector<UserEvent> events;
    // Members are built in the order they are declared, so mouse and motion have to stand above
    // the pointer that takes them here.
    Pointer pointer{Pointer::Environment{
        .monitor = mouse,
        .reduceMotion = motion,
        .compositor = std::make_shared<CompositorSimulated>(true),
        .schedule =
            [this](std::chrono::milliseconds delay, std::function<void()> task) {
                scheduled.push_back({delay, std::move(task)});
            },
        .ownsPress = [this](double, double) { return ownWindowHere; },
    }};

    // Every call appends its outcome to the same list. Calling it while a step waits also adds
    // that step's stopped event.
    void show(const std::string& type = "click", int number = 1) {
        pointer.point(step(type), control, number, [this](UserEvent event) { events.push_back(event); });
    }
    double mainHeight() const { return QGuiApplication::primaryScreen()->geometry().height(); }
    // Searches the sign now on screen, so a step has to have been shown first. It returns null
    // when no button has the title, and the callers use the result without a check.
    SignButton* button(const std::string& title) {
        for (SignButton* b : pointer.sign()->buttons())
            if (b->title().toStdString() == title)
                return b;
        return nullptr;
    }
};

TEST_F(PointerTest, PointShowsTheArrowAndTheSignPlacedAroundTheControlAndWaits) {
    show("click", 3);
    EXPECT_TRUE(pointer.isWaiting());
    EXPECT_TRUE(pointer.arrowWindow().isVisible());
    EXPECT_TRUE(pointer.signWindow().isVisible());
    EXPECT_EQ(pointer.sign()->header().toStdString(), "Step 3");
    // A click step has no "Done" button, since the click itself ends it; the typing step further
    // down does have one.
    EXPECT_EQ(titles(*pointer.sign()), (std::vector<std::string>{"That's not it", "Stop"}));

    const double height = mainHeight();
    // The control's lower edge is 300 + 20 = 320 below the top of the screen, so its minimum y
    // counted from the bottom is height - 320.
    const Rect target{{100, height - 320}, {80, 20}};
    const auto* screen = QGuiApplication::primaryScreen();
    // The sign is placed within the available area, which leaves out space reserved for docks and
    // bars, not within the full screen.
    const Rect visible = FloatingPanel::fromGlobal(QRectF(screen->availableGeometry()));
    const Placement expected = Placement::place(target, pointer.sign()->fittingSize(), visible);
    EXPECT_EQ(pointer.signWindow().frame(), expected.sign);
    EXPECT_EQ(pointer.arrowDrawing().target, target);
    EXPECT_EQ(pointer.arrowDrawing().tip, expected.tip);
    EXPECT_EQ(pointer.arrowDrawing().tail, expected.tail);
    EXPECT_TRUE(pointer.arrowDrawing().nudging());
    EXPECT_EQ(mouse->handlers(), 1);
}

TEST_F(PointerTest, WithReduceMotionTheArrowStandsStill) {
    // Changed after the pointer was built, so a value remembered from construction would fail
    // here.
    motion->set(true);
    show();
    EXPECT_TRUE(pointer.arrowDrawing().arrowShown());
    EXPECT_FALSE(pointer.arrowDrawing().nudging());
}

struct Press : test::NamedRow {
    double x;
    double y; // below the top of the control at 300
    UserEvent expected;
};

class PointerHitTest : public PointerTest, public testing::WithParamInterface<Press> {};

TEST_P(PointerHitTest, AClickNearTheControlCountsAsOnIt) {
    show();
    // With a screen height H, a press at y 330 flips to H - 330, the minimum of the hit area, and
    // counts as inside. One at 290 flips to H - 290, the maximum, and counts as outside. For x no
    // flip is needed: 90 is in and 190 is out.
    mouse->press(GetParam().x, GetParam().y);
    EXPECT_EQ(events, std::vector<UserEvent>{GetParam().expected});
    EXPECT_FALSE(pointer.isWaiting());
    EXPECT_EQ(mouse->handlers(), 0);
}

// The control spans x 100–180 and y 300–320 (top-left origin); the hit area is 10 more on each
// side. The containment rule works in the bottom-left space, where the control's lower screen
// edge is its minimum y.
INSTANTIATE_TEST_SUITE_P(Rows, PointerHitTest,
                         testing::Values(Press{"eightLeft", 92, 310, UserEvent::clickedTarget},
                                         Press{"elevenLeft", 89, 310, UserEvent::clickedElsewhere},
                                         Press{"eightBelow", 140, 328, UserEvent::clickedTarget},
                                         Press{"elevenAbove", 140, 289, UserEvent::clickedElsewhere},
                                         Press{"leftEdgeIsIn", 90, 310, UserEvent::clickedTarget},
                                         Press{"rightEdgeIsOut", 190, 310, UserEvent::clickedElsewhere},
                                         Press{"lowerEdgeIsIn", 140, 330, UserEvent::clickedTarget},
                                         Press{"upperEdgeIsOut", 140, 290, UserEvent::clickedElsewhere},
                                         Press{"farAway", 600, 50, UserEvent::clickedElsewhere}),
                         test::rowName);

TEST_F(PointerTest, PressesOnItsOwnWindowsAreLeftToTheirButtons) {
    show();
    // Without this the press at (600, 50) would end the step as clickedElsewhere, so a step that
    // still waits shows that the pointer asked who owns the press.
    ownWindowHere = true;
    mouse->press(600, 50);
    EXPECT_TRUE(pointer.isWaiting());
    EXPECT_TRUE(events.empty());
}

TEST_F(PointerTest, ATypingStepIgnoresClicksOnTheFieldAndEndsWithTheSign) {
    show("type");
    EXPECT_EQ(titles(*pointer.sign()), (std::vector<std::string>{"Done", "That's not it", "Stop"}));
    mouse->press(140, 310);
    // This point is 5 left of the control and 5 below it, so the margin around the control is
    // ignored for typing in the same way as the field itself.
    mouse->press(95, 325);
    EXPECT_TRUE(pointer.isWaiting());
    EXPECT_TRUE(events.empty());
    button("Done")->click();
    EXPECT_EQ(events, std::vector<UserEvent>{UserEvent::pressedDone});
}

TEST_F(PointerTest, ATypingStepStillEndsOnAClickElsewhere) {
    show("type");
    mouse->press(600, 50);
    EXPECT_EQ(events, std::vector<UserEvent>{UserEvent::clickedElsewhere});
}

TEST_F(PointerTest, TheSignsButtonsEndTheStep) {
    show();
    button("That's not it")->click();
    // The first button ended its step, so a new one is needed for the second button. Having
    // exactly two events shows that neither step was answered twice.
    show();
    button("Stop")->click();
    EXPECT_EQ(events, (std::vector<UserEvent>{UserEvent::wrongTarget, UserEvent::stopped}));
}

// ringFades is read only in rows where busy is true.
struct Ended : test::NamedRow {
    UserEvent event;
    bool busy;      // arrow panel stays with a spinner, hidden after a delay
    bool ringFades; // green, fading; otherwise gone
};

class PointerFinishTest : public PointerTest, public testing::WithParamInterface<Ended> {};

TEST_P(PointerFinishTest, TheEventDecidesWhatStaysOnScreen) {
    const Ended& row = GetParam();
    show();
    // Has to come before finish(), because the spinner is placed next to where the mouse is at
    // that time.
    mouse->moveTo(150, 310);
    pointer.finish(row.event);

    EXPECT_EQ(events, std::vector<UserEvent>{row.event});
    EXPECT_FALSE(pointer.isWaiting());
    EXPECT_FALSE(pointer.signWindow().isVisible());
    EXPECT_EQ(mouse->handlers(), 0);
    EXPECT_EQ(pointer.arrowWindow().isVisible(), row.busy);
    const ArrowView& arrow = pointer.arrowDrawing();
    if (row.busy) {
        EXPECT_FALSE(arrow.arrowShown());
        EXPECT_TRUE(arrow.spinnerShown());
        // 26 points right of and below the pointer at (150, 310), in the view's bottom-left space.
        EXPECT_EQ(arrow.spinnerCentre(), (Point{176, mainHeight() - 310 - 26}));
        EXPECT_EQ(arrow.ringShown(), row.ringFades);
        EXPECT_EQ(arrow.ringFading(), row.ringFades);
        // Only the change away from the waiting colour is checked, so the exact shade can change
        // without touching this test.
        if (row.ringFades) {
            EXPECT_NE(arrow.ringColour(), kestrioBlue());
        }
        // Stops the test here if nothing was scheduled, as the next lines index the first task.
        ASSERT_EQ(scheduled.size(), 1u);
        EXPECT_EQ(scheduled[0].delay, std::chrono::seconds(20));
        // No newer step has come up in between, so the delayed hide takes effect. The stale case
        // has a test of its own.
        scheduled[0].run();
        EXPECT_FALSE(pointer.arrowWindow().isVisible());
    } else {
        // These endings hide the arrow at once and leave nothing for a timer to do.
        EXPECT_TRUE(scheduled.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, PointerFinishTest,
                         testing::Values(Ended{"clickedTarget", UserEvent::clickedTarget, true, true},
                                         Ended{"pressedDone", UserEvent::pressedDone, true, true},
                                         Ended{"clickedElsewhere", UserEvent::clickedElsewhere, true, false},
                                         Ended{"wrongTarget", UserEvent::wrongTarget, false, false},
                                         Ended{"stopped", UserEvent::stopped, false, false},
                                         Ended{"withdrawn", UserEvent::withdrawn, false, false}),
                         test::rowName);

TEST_F(PointerTest, AStaleDelayedHideLeavesTheNextStepOnScreen) {
    show();
    // The press on the control ends the step as clickedTarget, which keeps the arrow panel up and
    // schedules its hide.
    mouse->press(140, 310);
    ASSERT_EQ(scheduled.size(), 1u);
    // Taken after the press, so that only what the next show() adds is measured.
    const int before = pointer.shownCount();
    show("click", 2);
    EXPECT_EQ(pointer.shownCount(), before + 2); // the new step's finish of nothing, and its point
    // The first step's hide fires late. It has to notice that something newer is on screen and
    // leave it alone.
    scheduled[0].run();
    EXPECT_TRUE(pointer.arrowWindow().isVisible());
    EXPECT_TRUE(pointer.arrowDrawing().arrowShown());
    EXPECT_FALSE(pointer.arrowDrawing().spinnerShown());
}

TEST_F(PointerTest, ANewStepEndsTheWaitingOneWithStopped) {
    show();
    show("click", 2);
    EXPECT_EQ(events, std::vector<UserEvent>{UserEvent::stopped});
    EXPECT_TRUE(pointer.isWaiting());
    // One handler and not two: the replaced step's handler goes when the new one is added.
    EXPECT_EQ(mouse->handlers(), 1);
}

TEST_F(PointerTest, ASecondFinishOnlyHides) {
    show();
    mouse->press(140, 310);
    // The press has already used up the callback, so this second ending reports nothing. It still
    // takes down the panel that was left showing the spinner.
    pointer.finish(UserEvent::stopped);
    EXPECT_EQ(events, std::vector<UserEvent>{UserEvent::clickedTarget});
    EXPECT_FALSE(pointer.arrowWindow().isVisible());
}

TEST_F(PointerTest, AnExplanationEndsWithGotItOrAnyClick) {
    int done = 0;
    pointer.explain("This is the Save button", control, [&] { ++done; });
    EXPECT_EQ(pointer.sign()->header().toStdString(), "Answer");
    EXPECT_EQ(titles(*pointer.sign()), std::vector<std::string>{"Got it"});
    button("Got it")->click();
    EXPECT_EQ(done, 1);

    // Each ending uses up its callback, so every way out gets a fresh explanation. The presses on
    // the control at (140, 310) and far from it at (600, 50) count alike, which brings the total
    // to three.
    pointer.explain("This is the Save button", control, [&] { ++done; });
    mouse->press(140, 310);
    pointer.explain("This is the Save button", control, [&] { ++done; });
    mouse->press(600, 50);
    EXPECT_EQ(done, 3);
    EXPECT_FALSE(pointer.isWaiting());
}

// The presenter's guide thread blocks on the wait: it must end also when the pointer goes.
TEST_F(PointerTest, DestroyingThePointerEndsTheWaitingStepWithStopped) {
    auto owned = std::make_unique<Pointer>(Pointer::Environment{
        .monitor = mouse,
        .reduceMotion = motion,
        .compositor = std::make_shared<CompositorSimulated>(true),
        .schedule = [](std::chrono::milliseconds, std::function<void()>) {},
    });
    owned->point(step("click"), control, 1, [this](UserEvent event) { events.push_back(event); });
    // The callback has to run inside the destructor. It writes to the fixture's list, which
    // outlives this pointer.
    owned.reset();
    EXPECT_EQ(events, std::vector<UserEvent>{UserEvent::stopped});
    EXPECT_EQ(mouse->handlers(), 0);
}

TEST_F(PointerTest, CallbacksThatOutliveThePointerDoNothing) {
    auto owned = std::make_unique<Pointer>(Pointer::Environment{
        .monitor = mouse,
        .reduceMotion = motion,
        .compositor = std::make_shared<CompositorSimulated>(false),
        .schedule =
            [this](std::chrono::milliseconds delay, std::function<void()> task) {
                scheduled.push_back({delay, std::move(task)});
            },
    });
    owned->point(step("click"), control, 1, [this](UserEvent event) { events.push_back(event); });
    // Leaves a scheduled hide behind that was made by the pointer about to be destroyed.
    mouse->press(140, 310);
    owned.reset();
    ASSERT_EQ(scheduled.size(), 1u);
    // Runs a task whose pointer no longer exists; it must notice this and touch nothing. The press
    // after it must find no handler either, so the single earlier event stays the only one.
    scheduled[0].run();
    mouse->press(140, 310);
    EXPECT_EQ(events, std::vector<UserEvent>{UserEvent::clickedTarget});
}

} // namespace
} // namespace kestrio

namespace kestrio {
namespace {

// Screens as a test lays them out, the first one Qt's own so that panel frames flip alike.
class PointerScreensTest : public testing::Test {
protected:
    std::shared_ptr<MouseMonitorSimulated> mouse = std::make_shared<MouseMonitorSimulated>();
    // Read through a callback, so a test fills it before it shows a step. Left empty, it stands
    // for a machine with no screen.
    std::vector<PointerScreen> screens;
    std::vector<UserEvent> events;

    // The pointer's callbacks refer to this fixture, so the result must not outlive the test; the
    // tests keep it in a local variable.
    std::unique_ptr<Pointer> make() {
        return std::make_unique<Pointer>(Pointer::Environment{
            .monitor = mouse,
            .reduceMotion = std::make_shared<ReduceMotionSimulated>(true),
            .compositor = std::make_shared<CompositorSimulated>(true),
            .schedule = [](std::chrono::milliseconds, std::function<void()>) {},
            .screens = [this] { return screens; },
            .ownsPress = [](double, double) { return false; },
        });
    }
};

TEST_F(PointerScreensTest, TheArrowCoversTheScreenThatShowsTheControl) {
    const QRect first = QGuiApplication::primaryScreen()->geometry();
    const double height = first.height();
    // A second screen of 1000 × 700 to the right, its top edge level with the first one's.
    const Rect right{{double(first.width()), height - 700}, {1000, 700}};
    // Each screen gives the same rectangle twice, so no space is reserved on either. With a first
    // screen 600 high, the second one's bottom edge lies at y -100, which checks that negative
    // origins are handled.
    screens = {{FloatingPanel::fromGlobal(QRectF(first)), FloatingPanel::fromGlobal(QRectF(first))},
               {right, right}};
    auto pointer = make();
    const ScreenRect control{first.width() + 100.0, 300, 80, 20};
    pointer->point(step("click"), control, 1, [this](UserEvent event) { events.push_back(event); });

    // The arrow window takes the second screen's frame, so its drawing counts from that screen's
    // corner: the control is 100 from the left, and its lower edge 700 - 320 = 380 from the
    // bottom.
    EXPECT_EQ(pointer->arrowWindow().frame(), right);
    // In the arrow view's own coordinates: from the second screen's bottom-left corner.
    EXPECT_EQ(pointer->arrowDrawing().target, (Rect{{100, 700 - 320}, {80, 20}}));
    EXPECT_GE(pointer->signWindow().frame().minX(), right.minX());
    // Presses stay in global coordinates even though the drawing is local to the second screen.
    mouse->press(control.midX(), control.midY());
    EXPECT_EQ(events, std::vector<UserEvent>{UserEvent::clickedTarget});
}

TEST_F(PointerScreensTest, WithoutAnyScreenTheStepStillWaitsAndEnds) {
    auto pointer = make();
    pointer->point(step("click"), {100, 300, 80, 20}, 1,
                   [this](UserEvent event) { events.push_back(event); });
    EXPECT_TRUE(pointer->isWaiting());
    // Hit testing has to work without a screen to place anything on; this press lies far outside
    // the control's margin.
    mouse->press(500, 500);
    EXPECT_EQ(events, std::vector<UserEvent>{UserEvent::clickedElsewhere});
}

} // namespace
} // namespace kestrio
