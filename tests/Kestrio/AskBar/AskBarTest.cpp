/*
 * Drives the ask bar without a real pointer, clock or settings store: the fixture hands it
 * functions that read and write its own members, and a timer that the test fires by hand. Tests
 * call the bar as a guide would, or act as the person through the chat model, the choice buttons
 * and the orb's callbacks. They then check the chat lines, the answers given and the frames.
 * Frames use coordinates whose y grows upwards from the bottom of the main screen. Whether the
 * panel has the keyboard depends on the window system, so tests that need it run the event loop
 * until it does.
 */
#include "Kestrio/AskBar/AskBar.h"

#include "Kestrio/AskBar/ChatView.h"
#include "Kestrio/AskBar/OrbView.h"
#include "support/RowName.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrio {

// Declared in the namespace of Point, where GoogleTest finds it by argument-dependent lookup. A
// failed frame check then prints coordinates instead of raw bytes.
inline void PrintTo(const Point& point, std::ostream* out) {
    *out << "(" << point.x << ", " << point.y << ")";
}
inline void PrintTo(const Rect& rect, std::ostream* out) {
    *out << "(" << rect.origin.x << ", " << rect.origin.y << ", " << rect.size.width << " x "
         << rect.size.height << ")";
}

namespace {

using Kind = ChatLine::Kind;
using namespace std::chrono_literals;

// Fired by the test; remembers how long it was set for.
class ManualTimer final : public OneShotTimer {
public:
    // Kept outside the timer because the bar owns the timer through its environment. The test can
    // still see the delay and fire the callback through this state.
    struct State {
        std::optional<std::chrono::milliseconds> runningFor;
        std::function<void()> fired;
    };
    explicit ManualTimer(State& state) : state(state) {}
    void start(std::chrono::milliseconds after, std::function<void()> fired) override {
        state.runningFor = after;
        state.fired = std::move(fired);
    }
    // Clears the delay and the callback together, so a stopped timer is inactive and has nothing
    // left to fire.
    void stop() override { state = {}; }
    bool isActive() const override { return state.runningFor.has_value(); }

private:
    State& state;
};

// Checks first and processes events afterwards, so a condition that already holds costs nothing.
// It gives up with false after 10 seconds.
template <class Predicate>
bool eventually(Predicate predicate) {
    QDeadlineTimer deadline(10s);
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The main screen 1440 × 900 with 25 points of menu bar at the top; the second screen, when
// there is one, to its right.
const AskScreen mainScreen{{{0, 0}, {1440, 900}}, {{0, 0}, {1440, 875}}};
// Its usable area equals its full frame, as it has no menu bar. It begins at x = 1440, where the
// main screen ends.
const AskScreen rightScreen{{{1440, 0}, {1920, 1080}}, {{1440, 0}, {1920, 1080}}};

class AskBarTest : public testing::Test {
protected:
    // The bar is built from environment(), whose functions refer to the fixture's members. Those
    // are declared before the bar, so they exist before it and outlive it.
    AskBarTest() : bar(environment()) {
        bar.onAsk = [this](const std::string& goal) { asked.push_back(goal); };
        bar.onToggle = [this] { bar.open("Preview", bar.onAsk); };
    }

    // The functions read the members when they are called, not now. A test can therefore change
    // the screens, the pointer or the saved origin after the bar has been built.
    AskBar::Environment environment() {
        AskBar::Environment environment;
        environment.screens = [this] { return screens; };
        environment.mouseLocation = [this] { return mouse; };
        environment.hideTimer = std::make_unique<ManualTimer>(timer);
        environment.loadOrbOrigin = [this] { return savedOrigin; };
        environment.saveOrbOrigin = [this](const std::string& text) { savedOrigin = text; };
        return environment;
    }

    void openAndWaitForKey() {
        bar.open("Preview", bar.onAsk);
        // The keyboard arrives through window events, so isAsking() need not be true as soon as
        // open() returns.
        ASSERT_TRUE(eventually([&] { return bar.isAsking(); }));
    }

    AskScreens screens{mainScreen};
    Point mouse{1000, 700};
    ManualTimer::State timer;
    std::optional<std::string> savedOrigin;
    std::vector<std::string> asked;
    AskBar bar;
};

TEST_F(AskBarTest, ATypedGoalIsShownOnceAndAControlUrlGoalIsAdded) {
    openAndWaitForKey();
    bar.chatModel().setText("Export this");
    bar.chatModel().onSubmit("Export this");
    EXPECT_EQ(asked, std::vector<std::string>{"Export this"});
    EXPECT_EQ(bar.chatModel().text(), "");
    // The typed goal already has its line from onSubmit(), so beginning with the same text must
    // not add a second one.
    bar.began("Export this", "Preview");
    ASSERT_EQ(bar.chatModel().lines().size(), 1u);
    EXPECT_TRUE(bar.chatModel().busy());

    bar.ended();
    // Nothing was typed this time, so began() has to add the goal's line itself.
    bar.began("Rotate the page", std::nullopt);
    ASSERT_EQ(bar.chatModel().lines().size(), 2u);
    // The id is copied from the line under test, which leaves kind and text as the parts really
    // compared.
    EXPECT_EQ(bar.chatModel().lines().back(),
              (ChatLine{bar.chatModel().lines().back().id, Kind::user, "Rotate the page"}));
    EXPECT_EQ(bar.chatModel().appName(), std::nullopt);
}

TEST_F(AskBarTest, AnAskOverAPendingQuestionAnswersTheOlderWithNothing) {
    // Lists rather than single values, so that a callback called twice, or not at all, can be told
    // from one called once with nothing.
    std::vector<std::optional<std::string>> first, second;
    bar.ask("Which file?", std::vector<std::string>{"a.pdf", "b.pdf"},
            [&](std::optional<std::string> answer) { first.push_back(answer); });
    bar.ask("Which page?", std::nullopt,
            [&](std::optional<std::string> answer) { second.push_back(answer); });
    EXPECT_EQ(first, (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_TRUE(second.empty());
    // No choices is an empty list, not an absent question.
    EXPECT_EQ(bar.chatModel().question(), (ChatModel::Question{"Which page?", {}}));

    bar.chatModel().onSubmit("Page 2");
    EXPECT_EQ(second, (std::vector<std::optional<std::string>>{"Page 2"}));
    EXPECT_TRUE(asked.empty()) << "an answer never starts a goal";
    EXPECT_EQ(bar.chatModel().question(), std::nullopt);
    EXPECT_EQ(first.size(), 1u);
    auto& lines = bar.chatModel().lines();
    // Two questions and one typed answer. The first question's empty answer adds no line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "Which file?");
    EXPECT_EQ(lines[2].kind, Kind::user);
}

TEST_F(AskBarTest, AChosenAnswerEndsTheQuestionAndItsButtons) {
    std::vector<std::optional<std::string>> answers;
    bar.ask("Which file?", std::vector<std::string>{"a.pdf", "b.pdf"},
            [&](std::optional<std::string> answer) { answers.push_back(answer); });
    auto choices = bar.askPanel().choicesRow().findChildren<QPushButton*>();
    ASSERT_EQ(choices.size(), 2);
    choices[1]->click();
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"b.pdf"}));
    // isHidden() tells whether the row itself was hidden. isVisible() would also be false merely
    // because the panel around it was not shown.
    EXPECT_TRUE(bar.askPanel().choicesRow().isHidden());
    EXPECT_EQ(bar.chatModel().lines().back().text, "b.pdf");
    EXPECT_TRUE(asked.empty());
}

TEST_F(AskBarTest, HidingAnswersThePendingQuestionWithNothingOnce) {
    std::vector<std::optional<std::string>> answers;
    bar.ask("Which file?", std::nullopt,
            [&](std::optional<std::string> answer) { answers.push_back(answer); });
    ASSERT_TRUE(eventually([&] { return bar.isAsking(); }));
    bar.hide();
    // The first hide has used up the question, so neither this one nor the late answer may call
    // the callback again.
    bar.hide();
    bar.answer("late");
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_FALSE(bar.askPanel().isVisible());
}

TEST_F(AskBarTest, AStepLeavesAPendingQuestionForTheNextAnswer) {
    std::vector<std::optional<std::string>> answers;
    bar.ask("Which file?", std::nullopt,
            [&](std::optional<std::string> answer) { answers.push_back(answer); });
    // The panel makes way for the step, but unlike hide() this does not answer the question, so
    // the callback stays ready for answer().
    bar.step(3, "Click Export");
    EXPECT_FALSE(bar.askPanel().isVisible());
    EXPECT_EQ(bar.chatModel().lines().back().text, "Step 3 \u00B7 Click Export");
    EXPECT_TRUE(answers.empty());
    bar.answer("b.pdf");
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"b.pdf"}));
}

TEST_F(AskBarTest, ThinkingKeepsOneThinkingLineUntilTheGuideEnds) {
    bar.began("Export", std::nullopt);
    bar.thinking();
    bar.thinking();
    // A reference, so the checks after answered() see the model's current lines. The count stays
    // at 2 because the guide's line takes the place of the thinking line.
    auto& lines = bar.chatModel().lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines.back().kind, Kind::thinking);
    bar.answered("Use File > Export.");
    EXPECT_FALSE(bar.chatModel().busy());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines.back().kind, Kind::guide);
    EXPECT_TRUE(bar.askPanel().isVisible());
}

struct HideRow : test::NamedRow {
    bool isError;
    bool key;
    std::chrono::milliseconds delay;
    bool shownAfter;
};

class HideTimerTest : public AskBarTest, public testing::WithParamInterface<HideRow> {};

TEST_P(HideTimerTest, HidesAfterTheDelayUnlessThePanelIsKey) {
    const HideRow& row = GetParam();
    if (row.key)
        openAndWaitForKey();
    bar.message("Finished", row.isError);
    EXPECT_EQ(bar.chatModel().lines().back().kind, row.isError ? Kind::problem : Kind::success);
    // No time passes: the test compares the delay the bar asked for and then fires the callback
    // itself.
    ASSERT_EQ(timer.runningFor, row.delay);
    ASSERT_TRUE(bar.askPanel().isVisible());
    EXPECT_EQ(bar.isAsking(), row.key);
    // Copied before it is called, because hiding may stop the timer, which clears the stored
    // function while it would still be running.
    auto fired = timer.fired;
    fired();
    EXPECT_EQ(bar.askPanel().isVisible(), row.shownAfter);
}

// Success stays 8 seconds and a problem 14. In the last row the timer is still set for 8 seconds,
// but firing it leaves a panel that has the keyboard open.
INSTANTIATE_TEST_SUITE_P(AskBar, HideTimerTest,
                         testing::Values(HideRow{"successAfter8s", false, false, 8s, false},
                                         HideRow{"problemAfter14s", true, false, 14s, false},
                                         HideRow{"keyPanelStays", false, true, 8s, true}),
                         test::rowName);

TEST_F(AskBarTest, OpensNextToThePointerOnTheScreenUnderIt) {
    bar.open("Preview", bar.onAsk);
    // The panel's upper left corner lies 16 right of and 16 below the pointer: x = 1000 + 16 =
    // 1016, and y = 700 - 16 - 528 = 156.
    EXPECT_EQ(bar.panelFrame(), (Rect{{1016, 156}, {408, 528}}));

    screens = {mainScreen, rightScreen};
    mouse = {2000, 700};
    bar.open("Preview", bar.onAsk);
    // The offset is the same on the second screen: 2000 + 16 = 2016. Measured against the main
    // screen, the panel could not stand that far right.
    EXPECT_EQ(bar.panelFrame().origin, (Point{2016, 156}));
}

TEST_F(AskBarTest, OpenedFromTheOrbStandsOnIt) {
    bar.showOrb(true);
    // With nothing saved, the orb is 16 from the right and bottom edges: x = 1440 - 16 - 68 = 1356
    // and y = 16.
    ASSERT_EQ(bar.orbFrame(), (Rect{{1356, 16}, {68, 68}}));
    bar.orbPanel().onClick();
    // Right edges 8 apart, overlapping the orb by 4.
    EXPECT_EQ(bar.panelFrame().origin, (Point{1424 - 408 + 8, 84 - 4}));
}

TEST_F(AskBarTest, NearTheTopItHangsBelowTheOrb) {
    savedOrigin = "{700, 800}";
    bar.showOrb(true);
    ASSERT_EQ(bar.orbFrame().origin, (Point{700, 800}));
    bar.orbPanel().onClick();
    // The orb's top is at 868, so a panel of 528 above it would pass the usable height of 875. It
    // hangs below instead, with its top at 804, which again overlaps the orb by 4.
    EXPECT_EQ(bar.panelFrame().origin, (Point{768 - 408 + 8, 800 - 528 + 4}));
}

TEST_F(AskBarTest, WithTheOrbHiddenItStandsOnTheMainScreensCorner) {
    bar.orbPanel().onClick();
    // The x is the one used with the orb in its default corner, 1024, but with no orb to stand on
    // the panel goes down to y = 0.
    EXPECT_EQ(bar.panelFrame().origin, (Point{1440 - 16 - 408 + 8, 0}));
}

TEST_F(AskBarTest, ADraggedOrbSavesItsOriginAndMovesAnOpenPanel) {
    bar.showOrb(true);
    bar.orbPanel().onClick();
    // Qt counts y from the top to the window's upper edge, so an orb whose bottom is at 200 needs
    // 900 - 200 - 68 = 632.
    bar.orbPanel().move(400, 900 - 200 - 68);
    // Called by hand to stand for the end of a drag. It both saves the origin and brings the open
    // panel along.
    bar.orbPanel().onMoved();
    EXPECT_EQ(savedOrigin, "{400, 200}");
    EXPECT_EQ(bar.panelFrame().origin, (Point{468 - 408 + 8, 268 - 4}));
}

struct OriginRow : test::NamedRow {
    std::optional<std::string> saved;
    AskScreens screens;
    Point origin;
};

class OrbOriginTest : public AskBarTest, public testing::WithParamInterface<OriginRow> {};

// The origin is set before showOrb(), which is when it is read. A text that is malformed, not
// finite or too near an edge gives the default corner instead.
TEST_P(OrbOriginTest, ASavedOriginCountsOnlyWellInsideAScreen) {
    savedOrigin = GetParam().saved;
    screens = GetParam().screens;
    bar.showOrb(true);
    EXPECT_EQ(bar.orbFrame().origin, GetParam().origin);
    EXPECT_EQ(savedOrigin, GetParam().saved) << "a refused origin is left as stored";
}

// The same text "{2500, 400}" is accepted while the second screen is there and refused without it.
// "{20, 400}" is on the screen but too close to its left edge. With no screens the corner is
// worked out from an empty area, so x = 0 - 16 - 68 = -84.
INSTANTIATE_TEST_SUITE_P(
    AskBar, OrbOriginTest,
    testing::Values(OriginRow{"nothingSaved", std::nullopt, {mainScreen}, {1356, 16}},
                    OriginRow{"onTheMainScreen", "{100, 200}", {mainScreen}, {100, 200}},
                    OriginRow{"onTheSecondScreen", "{2500, 400}", {mainScreen, rightScreen}, {2500, 400}},
                    OriginRow{"screenGone", "{2500, 400}", {mainScreen}, {1356, 16}},
                    OriginRow{"withinTheInset", "{20, 400}", {mainScreen}, {1356, 16}},
                    OriginRow{"notAPoint", "{100; 200}", {mainScreen}, {1356, 16}},
                    OriginRow{"notFinite", "{nan, 200}", {mainScreen}, {1356, 16}},
                    OriginRow{"noScreens", "{100, 200}", {}, {-84, 16}}),
    test::rowName);

} // namespace
} // namespace kestrio
