#include "Kestrio/Platform/OverlayFactory.h"

#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrio {
namespace {

using test::ScopedEnv;

TEST(OverlayFactory, BackendsAreForcedByTheEnvironment) {
    {
        ScopedEnv forced("KESTRIO_MOUSEMONITOR", "none");
        const auto monitor = makeMouseMonitor();
        EXPECT_FALSE(monitor->available());
        EXPECT_NE(monitor->add([](const MouseDown&) {}), nullptr);
    }
    {
        ScopedEnv forced("KESTRIO_MOUSEMONITOR", "simulated");
        EXPECT_TRUE(makeMouseMonitor()->available());
    }
    {
        ScopedEnv forced("KESTRIO_REDUCEMOTION", "on");
        EXPECT_TRUE(makeReduceMotion()->reduceMotion());
    }
    {
        ScopedEnv forced("KESTRIO_REDUCEMOTION", "off");
        EXPECT_FALSE(makeReduceMotion()->reduceMotion());
    }
    {
        ScopedEnv forced("KESTRIO_COMPOSITOR", "on");
        EXPECT_TRUE(makeCompositor()->running());
    }
}

TEST(OverlayFactory, WithoutADisplayThereIsNoMonitorAndNoCompositor) {
    ScopedEnv display("DISPLAY", ":9876");
    EXPECT_FALSE(makeMouseMonitor()->available());
    EXPECT_FALSE(makeCompositor()->running());
}

} // namespace
} // namespace kestrio
