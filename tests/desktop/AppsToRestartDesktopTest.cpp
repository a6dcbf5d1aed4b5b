// Real apps started while accessibility was off, then accessibility switched on: the Qt ones stay
// off the accessibility bus until restarted, and are listed as such; the capture of one ends with
// its name. The sample app always joins unless told to behave like other Qt apps; Qt Linguist is
// a Debian Qt 6 app as it comes.

#include "ChildProcess.h"
#include "Kestrio/Platform/AccessibilityFactory.h"
#include "Kestrio/Platform/Linux/AccessibilityAtspi.h"
#include "Kestrio/Platform/Linux/AccessibilityBusStatus.h"
#include "Kestrio/Platform/Linux/ScreenCaptureX11.h"
#include "Kestrio/Screen/MacScreen.h"
#include "Kestrio/Settings/AppsToRestart.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace kestrio {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds bound{30};

using Child = test::ChildProcess;

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

bool setEnabled(bool enabled) {
    std::unique_ptr<GDBusConnection, Unref> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    GVariant* reply =
        session
            ? g_dbus_connection_call_sync(
                  session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(enabled)),
                  nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr)
            : nullptr;
    if (reply)
        g_variant_unref(reply);
    return reply != nullptr;
}

bool heard(bool enabled) {
    const auto status = AccessibilityBusStatus::session();
    AccessibilityBusStatus::State state = status->waitForRead(0, bound);
    while (state.enabled != enabled) {
        const auto next = status->waitForRead(state.reads, bound);
        if (next.reads == state.reads)
            return false;
        state = next;
    }
    return true;
}

// Polls the X server or the bus, which send no event for what is awaited here, within a bound.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + bound;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

bool hasWindow(pid_t pid) {
    ScreenCaptureX11 screen;
    const auto windows = screen.shareableContent().windows;
    return std::ranges::any_of(windows, [&](const CaptureWindow& window) { return window.pid == pid; });
}

bool onBus(pid_t pid) {
    const auto pids = AccessibilityAtspi().applicationPids();
    return pids && std::ranges::find(*pids, pid) != pids->end();
}

bool listed(const std::vector<AppToRestart>& apps, pid_t pid) {
    return std::ranges::any_of(apps, [&](const AppToRestart& app) { return app.pid == pid; });
}

class AppsStartedWithAccessibilityOff : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(heard(true)) << "the session starts with accessibility on";
        ASSERT_TRUE(setEnabled(false));
        ASSERT_TRUE(heard(false));
    }
    void TearDown() override { setEnabled(true); }
};

TEST_F(AppsStartedWithAccessibilityOff, TheQtOnesMustBeRestartedToBeRead) {
    Child linguist({"/usr/lib/qt6/bin/linguist"});
    Child plainSample({KESTRIO_SAMPLEAPP, "--like-other-qt-apps"});
    Child alwaysOnSample({KESTRIO_SAMPLEAPP});
    Child gtk({"gtk3-demo"});
    for (const pid_t pid : {linguist.pid, plainSample.pid, alwaysOnSample.pid, gtk.pid}) {
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(eventually([&] { return hasWindow(pid); })) << "no window of process " << pid;
    }
    EXPECT_TRUE(AppsToRestart::session().empty()) << "with accessibility off nothing is asked of anyone yet";

    ASSERT_TRUE(setEnabled(true));
    ASSERT_TRUE(heard(true));
    EXPECT_TRUE(eventually([&] { return onBus(alwaysOnSample.pid); }));
    // Started now, Linguist joins: the bus is live, and a restart is what it takes.
    Child restarted({"/usr/lib/qt6/bin/linguist"});
    ASSERT_TRUE(eventually([&] { return onBus(restarted.pid); }));
    ASSERT_TRUE(eventually([&] { return hasWindow(restarted.pid); }));

    const std::vector<AppToRestart> apps = AppsToRestart::session();
    EXPECT_TRUE(listed(apps, linguist.pid));
    EXPECT_TRUE(listed(apps, plainSample.pid));
    EXPECT_FALSE(listed(apps, alwaysOnSample.pid));
    EXPECT_FALSE(listed(apps, restarted.pid));
    EXPECT_FALSE(onBus(linguist.pid));
    // GTK 3's bridge joins whenever the bus is there.
    EXPECT_TRUE(eventually([&] { return onBus(gtk.pid); }));
    EXPECT_FALSE(listed(apps, gtk.pid));
    for (const AppToRestart& app : apps)
        EXPECT_FALSE(app.name.empty()) << "process " << app.pid;

    // The guide's capture of the stale one ends with its name.
    MacScreen screen(
        [&] {
            return TargetApp{linguist.pid, DesktopApp{"Qt Linguist", "linguist", std::nullopt}, {}};
        },
        {std::make_shared<ScreenCaptureX11>(),
         std::shared_ptr<Accessibility>(makeAccessibility()),
         [] { return std::vector<std::string>{}; },
         [] { return false; },
         {},
         {},
         {},
         AppsToRestart::needsRestart});
    try {
        screen.capture({});
        ADD_FAILURE() << "the capture went on";
    } catch (const AppNeedsRestart& restart) {
        EXPECT_EQ(restart.app, "Qt Linguist");
    }
}

} // namespace
} // namespace kestrio
