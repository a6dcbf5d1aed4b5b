// Following the active window under openbox: the sample app becomes the target when it is
// activated, a window of Kestrio's own process never does.

#include "AppWindow.h"
#include "Kestrio/App/TargetTracker.h"
#include "Kestrio/Platform/Linux/ActiveAppX11.h"
#include "Kestrio/Platform/Linux/RunningAppsLinux.h"
#include "Kestrio/Platform/Linux/ScreenCaptureX11.h"
#include "Kestrio/Platform/Linux/Xcb.h"
#include "SampleApp.h"
#include "WindowManager.h"
#include "support/QtApp.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <chrono>
#include <thread>

namespace kestrio {
namespace {

using namespace std::chrono_literals;

using test::windowOf;

// Drives real window activations through xdotool and checks what the tracker remembers after each.
// The sample app is activated first and must become the last target; then a bare window owned by
// the test process is activated, and the target must stay the sample app. The tracker's news
// arrives through the event loop, so each activation is followed by runEventsUntil. A failed
// assertion in this helper returns only from the helper, and the test goes on.
void activate(std::uint32_t window) {
    ASSERT_EQ(QProcess::execute("xdotool", {"windowactivate", "--sync", QString::number(window)}), 0);
}

TEST(TargetTrackerDesktop, FollowsTheActiveWindowAndSkipsKestriosOwn) {
    test::WindowManager openbox("openbox");
    ASSERT_TRUE(openbox.ready());
    test::qtApp();
    GuiQueue queue;
    int activations = 0;
    // getpid() names this process as Kestrio's own, which is why the window made below has to be
    // passed over.
    TargetTracker tracker(std::make_shared<ActiveAppX11>(), std::make_shared<RunningAppsLinux>(), getpid(),
                          queue.poster());
    tracker.onActivated = [&] { ++activations; };
    tracker.start();

    test::SampleApp sample;
    ASSERT_GT(sample.pid, 0);
    const auto sampleWindow = windowOf(sample.pid);
    ASSERT_TRUE(sampleWindow);
    activate(*sampleWindow);
    ASSERT_TRUE(test::runEventsUntil([&] { return tracker.last() && tracker.last()->pid == sample.pid; }));

    // A window of this process, as Kestrio's ask box would be.
    xcb::Connection connection = xcb::connect();
    ASSERT_TRUE(connection);
    xcb_connection_t* c = connection.get();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t own = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, own, screen->root, 0, 0, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(c, own);
    // xcb buffers requests; unsent, the window would not exist yet for xdotool.
    xcb_flush(c);
    // The count rises for the own window too. Waiting for that shows the tracker has handled an
    // activation; otherwise last() could still name the sample app merely because nothing had
    // arrived.
    const int before = activations;
    activate(own);
    ASSERT_TRUE(test::runEventsUntil([&] { return activations > before; }));
    ASSERT_TRUE(tracker.last());
    EXPECT_EQ(tracker.last()->pid, sample.pid);
    const auto target = tracker.target(std::nullopt, std::nullopt);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->pid, sample.pid);
}

} // namespace
} // namespace kestrio
