#include "Kestrio/Overlay/FloatingPanel.h"

#include "Kestrio/Platform/Simulated/CompositorSimulated.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>

#include <memory>

namespace kestrio {
namespace {

TEST(FloatingPanel, NeverTakesFocusAndLetsClicksThroughWhenAsked) {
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
    EXPECT_TRUE(through.windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
    EXPECT_FALSE(sign.windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_FALSE(sign.windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
}

TEST(FloatingPanel, TakingKeysSwitchesTheLiveWindowWithoutHidingIt) {
    FloatingPanel panel(false, std::make_shared<CompositorSimulated>(true));
    panel.setFrame({{100, 100}, {200, 80}}, false);
    panel.orderFrontRegardless();
    ASSERT_TRUE(panel.isVisible());
    panel.setTakesKeys(true);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(panel.takesKeys());
    EXPECT_FALSE(panel.windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    panel.setTakesKeys(false);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(panel.windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
}

TEST(FloatingPanel, FramesAreBottomLeftOriginPointsFlippedAroundTheFirstScreen) {
    FloatingPanel panel(false, std::make_shared<CompositorSimulated>(false));
    const double height = QGuiApplication::screens().constFirst()->geometry().height();
    panel.setFrame({{20, 30}, {240, 60}}, true);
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
    panel.setShape(QRegion());
    EXPECT_FALSE(panel.mask().intersects(QRect(0, 0, 300, 200)));
}

} // namespace
} // namespace kestrio
