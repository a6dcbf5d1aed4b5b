// Telling the sample app by its desktop entry and finding the active window's app, on a real
// X server.

#include "AppWindow.h"
#include "Kestrio/App/CaptureCommand.h"
#include "Kestrio/Image/Jpeg.h"
#include "Kestrio/Platform/Linux/RunningAppsLinux.h"
#include "Kestrio/Platform/Linux/ScreenCaptureX11.h"
#include "Kestrio/Platform/Linux/Xcb.h"
#include "SampleApp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include <sstream>
#include <thread>

namespace kestrio {
namespace {

using namespace std::chrono_literals;

using test::windowOf;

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

// Two entries for one program, the app's own and its settings page's: the app is the one shown
// in menus that starts the program plainly. A GTK app's window names its entry by its id.
TEST(RunningAppsDesktop, TellsAnAppWithSeveralEntriesByTheOneShownInMenusOrItsGtkId) {
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_TRUE(data) << "runs inside the desktop session";
    const std::filesystem::path applications = std::filesystem::path(data) / "applications";
    std::filesystem::create_directories(applications);
    std::ofstream(applications / "org.kestrio.Sample.desktop")
        << "[Desktop Entry]\nType=Application\nName=Kestrio Sample\nExec=kestrio-sampleapp %U\n";
    std::ofstream(applications / "org.kestrio.Sample.Preferences.desktop")
        << "[Desktop Entry]\nType=Application\nName=Kestrio Sample Preferences\n"
           "Exec=kestrio-sampleapp --preferences\nNoDisplay=true\n";

    test::SampleApp sample;
    ASSERT_GT(sample.pid, 0);
    ASSERT_TRUE(windowOf(sample.pid));
    RunningAppsLinux apps;
    const std::optional<RunningApp> app = apps.app(sample.pid);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->name, "Kestrio Sample");
    EXPECT_EQ(app->bundleId, "org.kestrio.Sample");

    constexpr const char* factory = "/usr/bin/gtk3-widget-factory";
    if (!std::filesystem::exists(factory))
        GTEST_SKIP() << factory << " is not installed (gtk-3-examples)";
    // Beside the system's own entry for the program, hidden from menus.
    std::ofstream(applications / "org.gtk.WidgetFactory.desktop")
        << "[Desktop Entry]\nType=Application\nName=Widget Factory 3\nExec=gtk3-widget-factory --verbose\n";
    test::ChildProcess gtk({factory});
    ASSERT_GT(gtk.pid, 0);
    ASSERT_TRUE(windowOf(gtk.pid));
    const std::optional<RunningApp> gtkApp = RunningAppsLinux().app(gtk.pid);
    ASSERT_TRUE(gtkApp);
    EXPECT_EQ(gtkApp->bundleId, "org.gtk.WidgetFactory");
    EXPECT_EQ(gtkApp->name, "Widget Factory 3");
}

TEST(CaptureCommand, WritesWhatTheServiceWouldSee) {
    test::SampleApp sample({"--preferences"});
    ASSERT_GT(sample.pid, 0);
    ASSERT_TRUE(windowOf(sample.pid));
    const std::filesystem::path out = std::filesystem::path(testing::TempDir()) / "kestrio-capture-command";
    std::filesystem::remove_all(out);

    // The app joins the accessibility bus a little after its window shows.
    nlohmann::json elements;
    std::ostringstream said, complaints;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        said.str({});
        const std::vector<std::string> arguments{"--pid", std::to_string(sample.pid), "--out", out.string()};
        // Until the app is on the bus the capture reads nothing, says why and exits with 1.
        const int status = captureCommand(arguments, said, complaints);
        ASSERT_LE(status, 1) << complaints.str();
        std::ifstream in(out / "elements.json");
        elements = nlohmann::json::parse(in);
        if (status == 0 && elements.size() > 5)
            break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_GT(elements.size(), 5u);
    EXPECT_EQ(elements[0]["ref"], "e1");
    EXPECT_TRUE(elements[0].contains("box"));
    std::ifstream jpeg(out / "capture.jpg", std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(jpeg)), std::istreambuf_iterator<char>());
    const auto image = Jpeg::decode(bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 1568);
    EXPECT_NE(said.str().find("sent, capture"), std::string::npos) << said.str();
    EXPECT_NE(said.str().find((out / "capture.jpg").string()), std::string::npos) << said.str();
}

TEST(CaptureCommand, RefusesUsageErrorsAndMissingApps) {
    std::ostringstream said, complaints;
    EXPECT_EQ(captureCommand(std::vector<std::string>{"--pid", "12x", "--out", "/nowhere"}, said, complaints),
              2);
    EXPECT_EQ(captureCommand(std::vector<std::string>{"--pid", "1"}, said, complaints), 2);
    EXPECT_EQ(captureCommand(std::vector<std::string>{"--app", "No Such App", "--out", testing::TempDir()},
                             said, complaints),
              1);
    EXPECT_NE(complaints.str().find("No Such App"), std::string::npos);
}

} // namespace
} // namespace kestrio
