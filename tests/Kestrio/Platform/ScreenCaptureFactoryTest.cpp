#include "Kestrio/Platform/ScreenCaptureFactory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace kestrio {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name_, const char* value) : name(name_) {
        if (const char* old = std::getenv(name))
            previous = old;
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (previous)
            setenv(name, previous->c_str(), 1);
        else
            unsetenv(name);
    }

private:
    const char* name;
    std::optional<std::string> previous;
};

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
