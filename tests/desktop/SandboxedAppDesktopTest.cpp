// Apps in a pid namespace (Flatpak, bwrap) write a _NET_WM_PID that names another process on the
// host. Their windows are told by what the X server knows of its clients, on a real X server: a
// sample app under bwrap, whose root holds a .flatpak-info naming a blocked app id.

#include "ChildProcess.h"
#include "Kestrio/App/CaptureCommand.h"
#include "Kestrio/Platform/Linux/RunningAppsLinux.h"
#include "Kestrio/Platform/Linux/ScreenCaptureX11.h"
#include "Kestrio/Platform/Linux/XWindowOwners.h"
#include "Kestrio/Platform/Linux/Xcb.h"
#include "Kestrio/Screen/MacScreen.h"
#include "KestrioCore/Blocklist.h"
#include "SampleApp.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kestrio {
namespace {

using namespace std::chrono_literals;

constexpr const char* blockedId = "com.bitwarden.desktop"; // on the default blocklist

using Child = test::ChildProcess;

pid_t parentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto end = stat.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::istringstream rest(stat.substr(end + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

// The sample app in a pid namespace of its own (so its _NET_WM_PID is a small number that means
// another process on the host), under a root that is the host's top-level folders on a tmpfs
// plus a /.flatpak-info naming `appId`, as Flatpak's sandboxes have.
class Sandbox {
public:
    Sandbox(const std::string& appId, std::vector<std::string> arguments) {
        std::ofstream(folder / "flatpak-info")
            << "[Application]\nname=" << appId << "\nruntime=runtime/org.freedesktop.Platform/x86_64/23.08\n";
        std::vector<std::string> argv{"bwrap", "--unshare-pid", "--die-with-parent"};
        for (const auto& entry : std::filesystem::directory_iterator("/")) {
            const std::string path = entry.path().string();
            if (entry.is_symlink())
                argv.insert(argv.end(),
                            {"--symlink", std::filesystem::read_symlink(entry.path()).string(), path});
            else if (path == "/proc")
                argv.insert(argv.end(), {"--proc", "/proc"});
            else if (path == "/dev")
                argv.insert(argv.end(), {"--dev-bind", "/dev", "/dev"});
            else if (entry.is_directory())
                argv.insert(argv.end(), {"--bind", path, path});
        }
        argv.insert(argv.end(), {"--ro-bind", (folder / "flatpak-info").string(), "/.flatpak-info", "--",
                                 KESTRIO_SAMPLEAPP});
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        bwrap = std::make_unique<Child>(std::move(argv));
    }

    // The host's pid of the app inside, once it runs; 0 if it never does.
    pid_t appPid() const {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (bwrap->pid > 0 && std::chrono::steady_clock::now() < deadline) {
            for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
                pid_t pid = 0;
                if (std::sscanf(entry.path().filename().c_str(), "%d", &pid) != 1)
                    continue;
                std::error_code error;
                if (std::filesystem::read_symlink(entry.path() / "exe", error) != KESTRIO_SAMPLEAPP)
                    continue;
                for (pid_t up = pid; up > 1; up = parentOf(up))
                    if (up == bwrap->pid)
                        return pid;
            }
            std::this_thread::sleep_for(20ms);
        }
        return 0;
    }
    pid_t bwrapPid() const { return bwrap->pid; }

private:
    test::TempFolder folder;
    std::unique_ptr<Child> bwrap;
};

std::int32_t claimedPid(xcb_window_t window) {
    const xcb::Connection connection = xcb::connect();
    const auto words = xcb::propertyWords(
        xcb::property(connection.get(),
                      xcb::askProperty(connection.get(), window, xcb::atom(connection.get(), "_NET_WM_PID"),
                                       XCB_ATOM_CARDINAL))
            .get());
    return words.empty() ? 0 : std::int32_t(words.front());
}

// The sample app's main windows on screen, once there are `count` of them.
std::vector<CaptureWindow> sampleWindows(std::size_t count) {
    ScreenCaptureX11 x11;
    std::vector<CaptureWindow> found;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        found.clear();
        for (const CaptureWindow& window : x11.shareableContent().windows)
            if (window.layer == WindowLayer::normal && window.title == "Kestrio Sample")
                found.push_back(window);
        if (found.size() >= count)
            break;
        std::this_thread::sleep_for(20ms);
    }
    return found;
}

void activate(xcb_window_t window) {
    const xcb::Connection connection = xcb::connect();
    xcb_connection_t* c = connection.get();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, xcb::atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW,
                        32, 1, &window);
    xcb::Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

bool keeps(const std::vector<CaptureWindow>& kept, const CaptureWindow& window) {
    return std::any_of(kept.begin(), kept.end(), [&](const CaptureWindow& k) { return k.id == window.id; });
}

TEST(SandboxedAppDesktop, IsKnownByItsHostProcessAndBlockedByItsFlatpakId) {
    Sandbox sandbox(blockedId, {"--paint", "#00c000", "-geometry", "600x400+100+100"});
    const pid_t host = sandbox.appPid();
    ASSERT_GT(host, 0) << "bwrap could not start the sample app";
    const std::vector<CaptureWindow> windows = sampleWindows(1);
    ASSERT_EQ(windows.size(), 1u);
    const CaptureWindow& window = windows.front();
    const std::int32_t claimed = claimedPid(window.id);
    ASSERT_GT(claimed, 0);
    ASSERT_NE(claimed, host) << "the app wrote its own namespace's pid";

    // The capture's window list and the active app name the host's process.
    EXPECT_EQ(window.pid, host);
    activate(window.id);
    RunningAppsLinux apps;
    EXPECT_EQ(apps.frontmostPid(), host);
    const std::optional<RunningApp> app = apps.app(host);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->bundleId, blockedId);
    EXPECT_TRUE(XWindowOwners::holdsConnection(host, xcb::connect().get()));
    EXPECT_FALSE(XWindowOwners::holdsConnection(sandbox.bwrapPid(), xcb::connect().get()));

    // Whatever the number the app wrote means on the host, none of the app's windows is its.
    ScreenCaptureX11 x11;
    EXPECT_FALSE(keeps(MacScreen::keptWindows(x11.shareableContent(), claimed, std::nullopt), window));
    EXPECT_TRUE(keeps(MacScreen::keptWindows(x11.shareableContent(), host, std::nullopt), window));

    // `kestrio capture` refuses it, named by its pid, by its app id or as the active app.
    const test::TempFolder out;
    for (const std::vector<std::string>& named :
         {std::vector<std::string>{"--pid", std::to_string(host)}, {"--app", blockedId}, {}}) {
        std::vector<std::string> arguments = named;
        arguments.insert(arguments.end(), {"--out", out.path().string()});
        std::ostringstream said, complaints;
        EXPECT_EQ(captureCommand(arguments, said, complaints), 1) << said.str();
        EXPECT_NE(complaints.str().find("is on the blocklist"), std::string::npos) << complaints.str();
    }
    EXPECT_FALSE(std::filesystem::exists(out / "capture.jpg"));
}

// An X server the test reaches over TCP, where the server knows no client's pid.
class TcpServer {
public:
    TcpServer() {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        // Only local hosts pass the server's default access control.
        server = std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-listen", "tcp",
                                                                  "-screen", "0", "800x600x24"},
                                         &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty())
            display = "127.0.0.1:" + number;
    }
    std::string display;

private:
    std::unique_ptr<Child> server;
};

TEST(SandboxedAppDesktop, AWindowWhoseMakerCannotBeEstablishedIsNobodys) {
    TcpServer server;
    ASSERT_FALSE(server.display.empty()) << "Xvfb did not start";
    const test::ScopedEnv display("DISPLAY", server.display);
    // On TCP only the app's own word is there: kept when the process it names holds a
    // connection to this server, as the plain app does and the pid the sandboxed one wrote
    // does not.
    test::SampleApp plain;
    Sandbox sandbox(blockedId, {});
    ASSERT_GT(plain.pid, 0);
    ASSERT_GT(sandbox.appPid(), 0);
    const std::vector<CaptureWindow> windows = sampleWindows(2);
    ASSERT_EQ(windows.size(), 2u);
    const bool plainFirst = claimedPid(windows[0].id) == plain.pid;
    const CaptureWindow& mine = windows[plainFirst ? 0 : 1];
    const CaptureWindow& sandboxed = windows[plainFirst ? 1 : 0];
    ASSERT_EQ(claimedPid(mine.id), plain.pid);
    const std::int32_t claimed = claimedPid(sandboxed.id);
    ASSERT_GT(claimed, 0);

    EXPECT_EQ(mine.pid, plain.pid);
    EXPECT_EQ(sandboxed.pid, 0);
    RunningAppsLinux apps;
    activate(sandboxed.id);
    EXPECT_EQ(apps.frontmostPid(), std::nullopt);
    activate(mine.id);
    EXPECT_EQ(apps.frontmostPid(), plain.pid);
    ScreenCaptureX11 x11;
    EXPECT_FALSE(keeps(MacScreen::keptWindows(x11.shareableContent(), claimed, std::nullopt), sandboxed));
}

} // namespace
} // namespace kestrio
