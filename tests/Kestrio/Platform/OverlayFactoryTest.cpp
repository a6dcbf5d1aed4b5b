// What each value of the overlay's variables gives, in a session whose display does not answer.

#include "Kestrio/Platform/OverlayFactory.h"
#include "Kestrio/Platform/Linux/CompositorX11.h"
#include "Kestrio/Platform/Linux/MouseMonitorX11.h"
#include "Kestrio/Platform/Linux/ReduceMotionLinux.h"
#include "Kestrio/Platform/Simulated/CompositorSimulated.h"
#include "Kestrio/Platform/Simulated/MouseMonitorSimulated.h"
#include "Kestrio/Platform/Simulated/ReduceMotionSimulated.h"
#include "support/FactoryRow.h"
#include "support/RowName.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

namespace kestrio::test {
namespace {

// Shared by the three suites below, which each derive a class so that they can have rows of their
// own. The dead display makes the X11 choices fail the same way on every machine.
class NoDisplay : public testing::TestWithParam<FactoryRow> {
protected:
    ScopedEnv display{"DISPLAY", ":9876"};
};

class MouseMonitorSetting : public NoDisplay {};

TEST_P(MouseMonitorSetting, GivesItsBackend) {
    const auto monitor = makeMouseMonitor(GetParam().setting);
    expectBackend(*monitor, GetParam(), "KESTRIO_MOUSEMONITOR",
                  [](const MouseMonitor& backend) -> std::string {
                      if (dynamic_cast<const MouseMonitorSimulated*>(&backend))
                          return "simulated";
                      return dynamic_cast<const MouseMonitorX11*>(&backend) ? "x11" : "other";
                  });
    // The two ways of asking must agree: available() is true exactly when there is no reason for
    // being unavailable.
    EXPECT_EQ(monitor->available(), unavailableReason(*monitor) == nullptr);
    // Adding a handler gives a non-null result in every row, even when the monitor is unavailable
    // and no click can arrive, so callers need not treat that case apart.
    EXPECT_NE(monitor->add([](const MouseDown&) {}), nullptr);
}

// Without a value the monitor is the x11 one, which here ends as notInSession. "xinput" shows that
// a plausible but unknown name is refused and does not fall back to the default.
INSTANTIATE_TEST_SUITE_P(OverlayFactory, MouseMonitorSetting,
                         testing::Values(FactoryRow{"unset", std::nullopt, "notInSession"},
                                         FactoryRow{"empty", "", "notInSession"},
                                         FactoryRow{"x11", "x11", "notInSession"},
                                         FactoryRow{"simulated", "simulated", "simulated"},
                                         FactoryRow{"none", "none", "turnedOff"},
                                         FactoryRow{"unknown", "xinput", "badSetting"}),
                         rowName);

class ReduceMotionSetting : public NoDisplay {};

TEST_P(ReduceMotionSetting, GivesItsBackend) {
    const auto reduceMotion = makeReduceMotion(GetParam().setting);
    expectBackend(*reduceMotion, GetParam(), "KESTRIO_REDUCEMOTION",
                  [](ReduceMotion& backend) -> std::string {
                      // The simulated backend serves two settings, so its type does not tell them
                      // apart. Its answer does: "on" must give reduced motion and "off" must not.
                      if (dynamic_cast<const ReduceMotionSimulated*>(&backend))
                          return backend.reduceMotion() ? "on" : "off";
                      return dynamic_cast<const ReduceMotionLinux*>(&backend) ? "linux" : "other";
                  });
    // When nothing can be read the answer is false, so motion stays on.
    if (unavailableReason(*reduceMotion)) {
        EXPECT_FALSE(reduceMotion->reduceMotion());
    }
}

// The default here is linux, and it works although the display is dead: the unset, empty and
// "linux" rows expect the backend itself, not notInSession as in the other two suites.
INSTANTIATE_TEST_SUITE_P(OverlayFactory, ReduceMotionSetting,
                         testing::Values(FactoryRow{"unset", std::nullopt, "linux"},
                                         FactoryRow{"empty", "", "linux"},
                                         FactoryRow{"linux", "linux", "linux"}, FactoryRow{"on", "on", "on"},
                                         FactoryRow{"off", "off", "off"},
                                         FactoryRow{"none", "none", "turnedOff"},
                                         FactoryRow{"unknown", "yes", "badSetting"}),
                         rowName);

class CompositorSetting : public NoDisplay {};

TEST_P(CompositorSetting, GivesItsBackend) {
    const auto compositor = makeCompositor(GetParam().setting);
    expectBackend(*compositor, GetParam(), "KESTRIO_COMPOSITOR", [](Compositor& backend) -> std::string {
        // As with reduced motion, "on" and "off" make the same simulated type, so the row is told
        // by whether it says a compositor is running.
        if (dynamic_cast<const CompositorSimulated*>(&backend))
            return backend.running() ? "on" : "off";
        return dynamic_cast<const CompositorX11*>(&backend) ? "x11" : "other";
    });
    // An unavailable compositor counts as not running, so callers see the same answer as with
    // "off".
    if (unavailableReason(*compositor)) {
        EXPECT_FALSE(compositor->running());
    }
}

// The accepted words are "on" and "off"; "true" is refused. The x11 rows depend on the display
// that does not answer.
INSTANTIATE_TEST_SUITE_P(OverlayFactory, CompositorSetting,
                         testing::Values(FactoryRow{"unset", std::nullopt, "notInSession"},
                                         FactoryRow{"empty", "", "notInSession"},
                                         FactoryRow{"x11", "x11", "notInSession"},
                                         FactoryRow{"on", "on", "on"}, FactoryRow{"off", "off", "off"},
                                         FactoryRow{"none", "none", "turnedOff"},
                                         FactoryRow{"unknown", "true", "badSetting"}),
                         rowName);

} // namespace
} // namespace kestrio::test
