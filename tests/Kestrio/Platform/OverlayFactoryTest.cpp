#include "Kestrio/Platform/OverlayFactory.h"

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
