// What each value of KESTRIO_SCREENCAPTURE and KESTRIO_RUNNINGAPPS gives, in a session whose
// display does not answer.

#include "Kestrio/Platform/ScreenCaptureFactory.h"
#include "Kestrio/Platform/Linux/RunningAppsLinux.h"
#include "Kestrio/Platform/Linux/ScreenCaptureX11.h"
#include "support/FactoryRow.h"
#include "support/RowName.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrio::test {
namespace {

// Runs the two factories once per setting and compares the kind of backend they return with the
// word each row expects. The row's setting goes straight to the factory; expectBackend then gets
// the backend, the row, the variable's name and a lambda that tells backend types apart by
// dynamic_cast. The capture fixture keeps DISPLAY on :9876 during each test, so each capture row
// ends with an unavailable backend, whose refusals are checked as well.
class ScreenCaptureSetting : public testing::TestWithParam<FactoryRow> {
protected:
    ScopedEnv display{"DISPLAY", ":9876"};
};

TEST_P(ScreenCaptureSetting, GivesItsBackend) {
    const auto capture = makeScreenCapture(GetParam().setting);
    expectBackend(*capture, GetParam(), "KESTRIO_SCREENCAPTURE",
                  [](const ScreenCapture& backend) -> std::string {
                      return dynamic_cast<const ScreenCaptureX11*>(&backend) ? "x11" : "other";
                  });
    // A reason is expected in each row, even "x11", because the display does not answer. The fatal
    // assert stops the test before the pointer is read below.
    const UnavailableReason* reason = unavailableReason(*capture);
    ASSERT_NE(reason, nullptr);
    // The capture command prints the failure: it has to say why.
    const std::string failure = "the screen cannot be captured: " + reason->detail;
    try {
        capture->shareableContent();
        ADD_FAILURE() << "the content was listed";
    } catch (const ScreenCaptureFailure& thrown) {
        EXPECT_EQ(thrown.what(), failure);
    }
    // A screenshot fails with the same exception type as the listing, while the main display's id
    // is reported as 0 without a throw.
    EXPECT_THROW(capture->screenshot({}, 10, 10), ScreenCaptureFailure);
    EXPECT_EQ(capture->mainDisplayId(), 0u);
}

INSTANTIATE_TEST_SUITE_P(ScreenCaptureFactory, ScreenCaptureSetting,
                         testing::Values(FactoryRow{"unset", std::nullopt, "notInSession"},
                                         FactoryRow{"empty", "", "notInSession"},
                                         FactoryRow{"x11", "x11", "notInSession"},
                                         FactoryRow{"none", "none", "turnedOff"},
                                         FactoryRow{"unknown", "simulated", "badSetting"}),
                         rowName);

class RunningAppsSetting : public testing::TestWithParam<FactoryRow> {};

TEST_P(RunningAppsSetting, GivesItsBackend) {
    const auto apps = makeRunningApps(GetParam().setting);
    expectBackend(*apps, GetParam(), "KESTRIO_RUNNINGAPPS", [](const RunningApps& backend) -> std::string {
        return dynamic_cast<const RunningAppsLinux*>(&backend) ? "linux" : "other";
    });
    // For rows such as "none": an unavailable backend still answers a lookup, with nullopt and not
    // with an exception.
    if (unavailableReason(*apps)) {
        EXPECT_EQ(apps->app(1), std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(ScreenCaptureFactory, RunningAppsSetting,
                         testing::Values(FactoryRow{"unset", std::nullopt, "linux"},
                                         FactoryRow{"empty", "", "linux"},
                                         FactoryRow{"linux", "linux", "linux"},
                                         FactoryRow{"none", "none", "turnedOff"},
                                         FactoryRow{"unknown", "proc", "badSetting"}),
                         rowName);

} // namespace
} // namespace kestrio::test
