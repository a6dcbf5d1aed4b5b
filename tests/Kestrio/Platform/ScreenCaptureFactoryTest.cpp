#include "Kestrio/Platform/ScreenCaptureFactory.h"

#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrio {
namespace {

using test::ScopedEnv;

TEST(ScreenCaptureFactory, WithoutADisplayTheCaptureSaysSo) {
    ScopedEnv display("DISPLAY", ":9876");
    const auto capture = makeScreenCapture();
    EXPECT_THROW(capture->shareableContent(), ScreenCaptureFailure);
    EXPECT_THROW(capture->screenshot({}, 10, 10), ScreenCaptureFailure);
    EXPECT_EQ(capture->mainDisplayId(), 0u);
}

TEST(ScreenCaptureFactory, NoneIsForced) {
    ScopedEnv forced("KESTRIO_SCREENCAPTURE", "none");
    EXPECT_THROW(makeScreenCapture()->shareableContent(), ScreenCaptureFailure);
    ScopedEnv apps("KESTRIO_RUNNINGAPPS", "none");
    EXPECT_EQ(makeRunningApps()->app(1), std::nullopt);
}

} // namespace
} // namespace kestrio
