// Telling the sample app by its desktop entry and finding the active window's app, on a real
// X server.

#include "Kestrio/Platform/Linux/RunningAppsLinux.h"
#include "Kestrio/Platform/Linux/ScreenCaptureX11.h"
#include "Kestrio/Platform/Linux/Xcb.h"
#include "SampleApp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace kestrio {
namespace {

using namespace std::chrono_literals;

// The sample app's top-level window, once it is mapped.
std::optional<std::uint32_t> windowOf(pid_t pid) {
    ScreenCaptureX11 x11;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const CaptureWindow& window : x11.shareableContent().windows)
            if (window.pid == pid && window.layer == WindowLayer::normal)
                return window.id;
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

TEST(RunningAppsDesktop, NamesTheAppByItsEntryAndFindsTheActiveOne) {
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_TRUE(data) << "runs inside the desktop session";
    std::filesystem::create_directories(std::filesystem::path(data) / "applications");
    std::ofstream(std::filesystem::path(data) / "applications/org.kestrio.Sample.desktop")
        << "[Desktop Entry]\nType=Application\nName=Kestrio Sample\nExec=kestrio-sampleapp %U\n";

    test::SampleApp sample;
    ASSERT_GT(sample.pid, 0);
    const std::optional<std::uint32_t> window = windowOf(sample.pid);
    ASSERT_TRUE(window);

    RunningAppsLinux apps;
    const std::optional<RunningApp> app = apps.app(sample.pid);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->name, "Kestrio Sample");
    EXPECT_EQ(app->bundleId, "org.kestrio.Sample");
    EXPECT_EQ(app->version, std::nullopt) << "no package owns a freshly built program";

    // What a window manager announces when the person clicks a window.
    xcb::Connection connection = xcb::connect();
    ASSERT_TRUE(connection);
    xcb_connection_t* c = connection.get();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t active = xcb::atom(c, "_NET_ACTIVE_WINDOW");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, active, XCB_ATOM_WINDOW, 32, 1, &*window);
    // A round trip, so the property is set before anyone reads it.
    xcb::Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    EXPECT_EQ(apps.frontmostPid(), sample.pid);
}

} // namespace
} // namespace kestrio
