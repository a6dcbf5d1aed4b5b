/*
 * Drives a floating panel through a simulated compositor whose constructor flag decides whether
 * the panel is translucent. The tests set a frame or a fixed size, bring the panel to the front,
 * and then read the results from three places: the widget, its native window, and the compositor's
 * record. Focus is judged by the native window's WindowDoesNotAcceptFocus flag, because that
 * changes while the panel is shown, whereas takesKeys() reports only what was asked for. Since the
 * native window is needed for these checks, they come after orderFrontRegardless().
 */
#include "Kestrio/Overlay/FloatingPanel.h"

#include "Kestrio/Platform/Simulated/CompositorSimulated.h"
#include "support/RowName.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrio {
namespace {

TEST(FloatingPanel, NeverTakesFocusAndLetsClicksThroughWhenAsked) {
    // The two panels differ only in the first constructor argument, so every difference checked
    // after the loop comes from asking for click-through.
    FloatingPanel through(true, std::make_shared<CompositorSimulated>(true));
    FloatingPanel sign(false, std::make_shared<CompositorSimulated>(true));
    for (const FloatingPanel* panel : {&through, &sign}) {
        const Qt::WindowFlags flags = panel->windowFlags();
        EXPECT_TRUE(flags.testFlag(Qt::Tool));
        EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
        EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
        EXPECT_TRUE(panel->translucent());
        EXPECT_FALSE(panel->takesKeys());
    }
    EXPECT_TRUE(through.windowFlags().testFlag(Qt::WindowTransparentForInput));
    // Click-through also takes the panel out of the X11 window manager's hands; the panel that
    // accepts clicks stays managed.
    EXPECT_TRUE(through.windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
    EXPECT_FALSE(sign.windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_FALSE(sign.windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
}

TEST(FloatingPanel, TakingKeysSwitchesTheLiveWindowWithoutHidingIt) {
    FloatingPanel panel(false, std::make_shared<CompositorSimulated>(true));
    panel.setFrame({{100, 100}, {200, 80}}, false);
    panel.orderFrontRegardless();
    ASSERT_TRUE(panel.isVisible());
    // In Qt, QWidget::setWindowFlags hides a visible window. The switch therefore has to act on
    // the native window, which is why the flags are read from windowHandle() and visibility is
    // checked after each change.
    panel.setTakesKeys(true);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(panel.takesKeys());
    EXPECT_FALSE(panel.windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    panel.setTakesKeys(false);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(panel.windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
}

// The panel draws its own shadow: the compositor is asked for none, for every native window.
TEST(FloatingPanel, AsksTheCompositorForNoShadowOfItsOwn) {
    auto compositor = std::make_shared<CompositorSimulated>(true);
    FloatingPanel panel(false, compositor);
    // Constructing the panel asks for nothing yet; the request is tied to a native window, which
    // exists once the panel is brought up.
    EXPECT_TRUE(compositor->shadowless.empty());
    panel.setFrame({{100, 100}, {200, 80}}, false);
    panel.orderFrontRegardless();
    // Comparing the whole list also rules out a repeated request and one for some other window.
    EXPECT_EQ(compositor->shadowless, std::vector<std::uint64_t>{panel.winId()});
}

// Each time it comes up, the panel is a pixel wider for a moment (a compositor that keeps a
// stale shadow drops it then), and ends with the size and the bounds it was given.
TEST(FloatingPanel, ComingUpGrowsByAPixelAndBack) {
    FloatingPanel panel(false, std::make_shared<CompositorSimulated>(true));
    // This sets the minimum and maximum as well as the size, so reaching 201 means loosening the
    // bounds for a moment. The last two checks catch bounds that were not put back.
    panel.setFixedSize(200, 80);
    struct Widths : QObject {
        std::vector<int> seen;
        // Returning false lets the event go on to the panel, so recording the widths does not
        // disturb the resize.
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Resize)
                seen.push_back(static_cast<QResizeEvent*>(event)->size().width());
            return false;
        }
    } widths;
    panel.installEventFilter(&widths);
    panel.orderFrontRegardless();
    // The growth and the return come through the event loop, which has to be pumped here. The
    // deadline makes a panel that never settles fail after ten seconds instead of hanging the run.
    QDeadlineTimer deadline(10000);
    // back() needs a non-empty list, hence the order of the conditions. The loop also asks for a
    // 201: after a first 200 alone the last width already fits, but the nudge is still to come.
    // The sequence 200, 201, 200 ends it once nudging() is false.
    auto settled = [&] { return !widths.seen.empty() && widths.seen.back() == 200 && !panel.nudging(); };
    while (!(std::count(widths.seen.begin(), widths.seen.end(), 201) == 1 && settled()) &&
           !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(std::count(widths.seen.begin(), widths.seen.end(), 201), 1);
    EXPECT_EQ(panel.size(), QSize(200, 80));
    EXPECT_EQ(panel.minimumSize(), QSize(200, 80));
    EXPECT_EQ(panel.maximumSize(), QSize(200, 80));
}

// Needs a panel that has been shown, since windowHandle() is null before the native window exists.
bool refusesFocus(FloatingPanel& panel) {
    return panel.windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus);
}

TEST(FloatingPanel, APanelThatTakesKeysComesToTheFrontWithoutThemUntilMadeKey) {
    FloatingPanel panel(false, std::make_shared<CompositorSimulated>(true));
    panel.setTakesKeys(true);
    panel.setFrame({{100, 100}, {200, 80}}, false);
    panel.orderFrontRegardless();
    ASSERT_TRUE(panel.isVisible());
    EXPECT_TRUE(refusesFocus(panel)) << "brought to the front, it leaves the keyboard where it is";
    panel.makeKeyAndOrderFront();
    EXPECT_FALSE(refusesFocus(panel));
    // Already shown: the next plain bring-to-front gives the keyboard up again.
    panel.orderFrontRegardless();
    EXPECT_TRUE(refusesFocus(panel));
    EXPECT_TRUE(panel.takesKeys());
}

// keyAfterClick is true only where both settings are: becoming key on a click does nothing for a
// panel that takes no keys.
struct ClickRow : test::NamedRow {
    bool takesKeys;
    bool becomesKeyOnClick;
    bool keyAfterClick;
};

class ClickToKeyTest : public testing::TestWithParam<ClickRow> {};

TEST_P(ClickToKeyTest, APressOnAButtonInThePanelMakesItKeyOnlyWhenAsked) {
    const ClickRow& row = GetParam();
    FloatingPanel panel(false, std::make_shared<CompositorSimulated>(true));
    panel.setTakesKeys(row.takesKeys);
    panel.setBecomesKeyOnClick(row.becomesKeyOnClick);
    EXPECT_EQ(panel.becomesKeyOnClick(), row.becomesKeyOnClick);
    auto* button = new QPushButton(QStringLiteral("Go"));
    panel.setContentView(button);
    panel.setFrame({{100, 100}, {200, 80}}, false);
    panel.orderFrontRegardless();
    ASSERT_TRUE(panel.isVisible());
    ASSERT_FALSE(panel.isKey());

    const QPointF at(10, 10);
    // The press goes to the button, not to the panel, so the panel has to notice presses on its
    // content. sendEvent delivers before it returns, which lets the flag be read straight
    // afterwards.
    QMouseEvent press(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(button, &press);
    // The offscreen platform activates any shown window; whether the panel now takes focus is
    // what tells (the desktop tests see the keyboard itself move on a real X server).
    EXPECT_EQ(refusesFocus(panel), !row.keyAfterClick);
}

INSTANTIATE_TEST_SUITE_P(FloatingPanel, ClickToKeyTest,
                         testing::Values(ClickRow{"takesKeysOnClick", true, true, true},
                                         ClickRow{"keysButNotOnClick", true, false, false},
                                         ClickRow{"neverKey", false, true, false}),
                         test::rowName);

TEST(FloatingPanel, FramesAreBottomLeftOriginPointsFlippedAroundTheFirstScreen) {
    FloatingPanel panel(false, std::make_shared<CompositorSimulated>(false));
    const double height = QGuiApplication::screens().constFirst()->geometry().height();
    panel.setFrame({{20, 30}, {240, 60}}, true);
    // The frame's top edge lies 30 + 60 = 90 above the bottom of the screen. On a screen 600 high
    // that gives a Qt y of 510.
    EXPECT_EQ(panel.geometry(), QRect(20, static_cast<int>(height) - 90, 240, 60));
    EXPECT_EQ(panel.frame(), (Rect{{20, 30}, {240, 60}}));
}

TEST(FloatingPanel, WithoutACompositorItIsOpaqueAndShapedToWhatItDraws) {
    FloatingPanel panel(true, std::make_shared<CompositorSimulated>(false));
    EXPECT_FALSE(panel.translucent());
    EXPECT_FALSE(panel.testAttribute(Qt::WA_TranslucentBackground));
    panel.setFrame({{0, 0}, {300, 200}}, false);
    // Nothing drawn yet: not one pixel of the panel shows.
    EXPECT_FALSE(panel.mask().intersects(QRect(0, 0, 300, 200)));
    panel.setShape(QRegion(10, 10, 50, 20));
    EXPECT_EQ(panel.mask(), QRegion(10, 10, 50, 20));
    // An empty shape has to take the earlier rectangle back and hide the whole panel, not leave
    // the last mask in place.
    panel.setShape(QRegion());
    EXPECT_FALSE(panel.mask().intersects(QRect(0, 0, 300, 200)));
}

} // namespace
} // namespace kestrio
