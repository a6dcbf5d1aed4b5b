// `kestrio capture` with its backends turned off: every one that is unavailable says why.

#include "Kestrio/App/CaptureCommand.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace kestrio::test {
namespace {

TEST(CaptureCommand, NamesEachBackendThatIsTurnedOff) {
    TempFolder temp;
    ScopedEnv screen("KESTRIO_SCREENCAPTURE", "none");
    ScopedEnv apps("KESTRIO_RUNNINGAPPS", "none");
    ScopedEnv accessibility("KESTRIO_ACCESSIBILITY", "none");
    std::ostringstream out, err;
    const std::vector<std::string> arguments{"--pid", "1", "--out", (temp / "seen").string()};
    EXPECT_EQ(captureCommand(arguments, out, err), 1);
    EXPECT_EQ(err.str(), "kestrio capture: running apps cannot be told apart: KESTRIO_RUNNINGAPPS=none\n"
                         "kestrio capture: the app's controls cannot be read: KESTRIO_ACCESSIBILITY=none\n"
                         "kestrio capture: process 1 is not running\n");
    EXPECT_EQ(out.str(), "");
}

TEST(CaptureCommand, AScreenCaptureNamedWrongFailsWithTheValueItRefused) {
    TempFolder temp;
    ScopedEnv screen("KESTRIO_SCREENCAPTURE", "wayland");
    // Nothing of the session is asked.
    ScopedEnv apps("KESTRIO_RUNNINGAPPS", "none");
    ScopedEnv accessibility("KESTRIO_ACCESSIBILITY", "none");
    std::ostringstream out, err;
    const std::vector<std::string> arguments{"--app", "Anything", "--out", (temp / "seen").string()};
    EXPECT_EQ(captureCommand(arguments, out, err), 1);
    EXPECT_NE(
        err.str().find("kestrio capture: the screen cannot be captured: KESTRIO_SCREENCAPTURE=\"wayland\" "
                       "names no backend (x11, none)\n"),
        std::string::npos)
        << err.str();
}

} // namespace
} // namespace kestrio::test
