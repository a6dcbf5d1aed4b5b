// Whole guides through the real kestrio program: openbox, the accessibility bus, the session's
// Secret Service, kestrio-stepd answering from a script, the sample app clicked with xdotool.
// Each scenario asserts on what the person sees (kestrio's windows over the target), on what
// the service received (stepd's request log) and on status.json.

#include "AppStatus.h"
#include "ChildProcess.h"
#include "Kestrio/App/SingleInstance.h"
#include "KestrioCore/Crypto.h"
#include "Recording.h"
#include "RunProgram.h"
#include "WindowManager.h"
#include "support/RowName.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kestrio {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

using test::dataHome;
using test::eventually;

json status() {
    return test::appStatus();
}

bool run(std::vector<std::string> argv) {
    return test::runProgram(std::move(argv)).has_value();
}

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool contains(const Rect& inner) const {
        return inner.x >= x && inner.y >= y && inner.x + inner.width <= x + width &&
               inner.y + inner.height <= y + height;
    }
    double centreX() const { return x + width / 2; }
    double centreY() const { return y + height / 2; }
};

Rect rectOf(const json& info) {
    return {info.value("x", 0.0), info.value("y", 0.0), info.value("width", 0.0), info.value("height", 0.0)};
}

// The visible top-level windows of a process, where xwininfo places them on the root window
// (xdotool's own geometry counts openbox's title bar twice for a reparented window).
std::vector<Rect> windowsOf(pid_t pid) {
    std::vector<Rect> rects;
    const auto ids = test::runProgram({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
    std::istringstream lines(ids.value_or(""));
    for (std::string id; std::getline(lines, id);) {
        const auto info = test::runProgram({"xwininfo", "-id", id});
        if (!info)
            continue; // gone between the search and now
        Rect rect;
        std::istringstream values(*info);
        for (std::string line; std::getline(values, line);) {
            const auto colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            const std::string key = line.substr(0, colon);
            const double value = std::atof(line.c_str() + colon + 1);
            if (key.ends_with("Absolute upper-left X"))
                rect.x = value;
            else if (key.ends_with("Absolute upper-left Y"))
                rect.y = value;
            else if (key.ends_with("Width"))
                rect.width = value;
            else if (key.ends_with("Height"))
                rect.height = value;
        }
        rects.push_back(rect);
    }
    return rects;
}

bool anyCovers(const std::vector<Rect>& windows, const Rect& target) {
    for (const Rect& window : windows)
        if (window.contains(target))
            return true;
    return false;
}

json pointStep(const std::string& ref, const std::string& sign) {
    return {{"lines",
             json::array(
                 {{{"step",
                    {{"kind", "point"}, {"sign", sign}, {"expect", {{"type", "click"}}}, {"ref", ref}}}}})}};
}

json doneStep(const std::string& message) {
    return {{"lines", json::array({{{"step", {{"kind", "done"}, {"message", message}}}}})}};
}

// One scenario's session: a step service with its script, the sample app in front and a
// running kestrio that has made its update check (which takes the script's first answer).
class GuideDesktopTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::getenv("XDG_RUNTIME_DIR")) << "runs inside the desktop session";
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::ranges::replace(name, '/', '-'); // a row's test is named Test/Row
        folder = fs::path(std::getenv("XDG_RUNTIME_DIR")) / ("guide-" + name);
        fs::create_directories(folder);
        fs::remove(dataHome() / "Kestrio/records/status.json");
        if (!manager) {
            manager.emplace("openbox");
            ASSERT_TRUE(manager->ready()) << "openbox did not start";
        }
    }

    // Starts everything with `steps` as the service's answers to the step requests.
    void start(std::vector<json> steps, std::vector<std::string> blocklist = {}) {
        json script = json::array({{{"status", 204}}}); // the update check: no release
        for (auto& step : steps)
            script.push_back(std::move(step));
        std::ofstream(folder / "script.json") << script.dump();
        log = folder / "stepd.log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        stepd.emplace(std::vector<std::string>{KESTRIO_STEPD, "--script", (folder / "script.json").string()},
                      &actions);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_GT(stepd->pid, 0);
        std::string base;
        ASSERT_TRUE(eventually([&] {
            std::ifstream in(log);
            std::string first;
            std::getline(in, first);
            const json line = json::parse(first, nullptr, false);
            base = line.is_object() ? line.value("listening", "") : "";
            return !base.empty();
        }));
        ASSERT_TRUE(run({KESTRIO_PROGRAM, "defaults", "write", "apiBase", base}));
        ASSERT_TRUE(run({KESTRIO_PROGRAM, "defaults", "write", "consoleBase", base}));
        ASSERT_TRUE(run({KESTRIO_PROGRAM, "defaults", "write", "devControl", "--bool", "true"}));
        ASSERT_TRUE(run({KESTRIO_PROGRAM, "defaults", "write", "readAloud", readAloud}));
        // None yet, whatever a scenario before left: the app must be read to be waited for.
        ASSERT_TRUE(run({KESTRIO_PROGRAM, "defaults", "write", "blocklist", "--array"}));
        // Free under openbox, which keeps Alt+Space for its window menu; no orb, so the ask box
        // is the only window of Kestrio's named so.
        ASSERT_TRUE(run({KESTRIO_PROGRAM, "defaults", "write", "shortcut", "controlSpace"}));
        ASSERT_TRUE(run({KESTRIO_PROGRAM, "defaults", "write", "showOrb", "--bool", "false"}));
        storeKey();

        sample.emplace(std::vector<std::string>{KESTRIO_SAMPLEAPP, "-geometry", "1000x700+200+150"});
        ASSERT_GT(sample->pid, 0);
        const auto window = test::runProgram(
            {"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(sample->pid)});
        ASSERT_TRUE(window);
        sampleWindow = window->substr(0, window->find('\n'));
        ASSERT_TRUE(run({"xdotool", "windowactivate", "--sync", sampleWindow}));
        // On the accessibility bus too: a busy machine shows the window well before that, and a
        // guide then would end as if the app had started before accessibility was on.
        ASSERT_TRUE(eventually([&] {
            if (!run({KESTRIO_PROGRAM, "capture", "--pid", std::to_string(sample->pid), "--out",
                      (folder / "capture").string()}))
                return false;
            std::ifstream in(folder / "capture/elements.json");
            const json elements = json::parse(in, nullptr, false);
            return elements.is_array() && !elements.empty();
        })) << "the sample app never joined the accessibility bus";
        std::vector<std::string> block{KESTRIO_PROGRAM, "defaults", "write", "blocklist", "--array"};
        block.insert(block.end(), blocklist.begin(), blocklist.end());
        ASSERT_TRUE(run(block));

        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (folder / "kestrio.log").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        app.emplace(std::vector<std::string>{KESTRIO_PROGRAM}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_GT(app->pid, 0);
        // Listening, so the URLs below reach this instance rather than start another.
        const std::string name = SingleInstance::serverName();
        ASSERT_TRUE(eventually([&] { return SingleInstance::handOver(name, std::nullopt); }));
        ASSERT_TRUE(eventually([&] { return requests("/v1/desktop/latest").size() == 1; }))
            << "kestrio made no update check";
    }

    // The key as the setup window keeps it; the scripted service takes any key.
    void storeKey() {
        const fs::path key = folder / "key";
        std::ofstream(key) << "k_e2e_test_key";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, key.c_str(), O_RDONLY, 0);
        test::ChildProcess store({"secret-tool", "store", "--label=Kestrio", "user", "appKey", "server",
                                  "com.kestrio.desktop", "type", "plaintext"},
                                 &actions);
        posix_spawn_file_actions_destroy(&actions);
        int exit = -1;
        ASSERT_EQ(waitpid(store.pid, &exit, 0), store.pid);
        store.pid = -1;
        ASSERT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << "secret-tool could not store the key";
    }

    // The bodies of the requests the service received on `path`, in order.
    std::vector<json> requests(const std::string& path) const {
        std::vector<json> found;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            const json request = json::parse(line, nullptr, false);
            if (request.is_object() && request.value("path", "") == path)
                found.push_back(request.value("body", json()));
        }
        return found;
    }

    bool ask(const std::string& goal) {
        // A second kestrio hands the URL to the running one and ends at once.
        return run({KESTRIO_PROGRAM, "kestrio://ask?app=kestrio-sampleapp&goal=" + goal});
    }

    // Waits for step `number` to be pointed at and returns its target.
    std::optional<Rect> pointed(int number) {
        if (!eventually([&] {
                const json now = status();
                return (now.value("state", "") == "pointing" && now.value("number", 0) == number) ||
                       now.value("state", "") == "ended";
            }) ||
            status().value("state", "") == "ended") {
            ADD_FAILURE() << "step " << number << " was not pointed at; status.json: " << status().dump();
            return std::nullopt;
        }
        return rectOf(status());
    }

    // Kestrio's ask box is on screen (the orb is off, and the arrow's panels have no title).
    bool askBoxShown() const { return askBoxWindows() > 0; }
    // The visible windows titled Kestrio: the ask box and the setup window.
    int askBoxWindows() const {
        const auto ids = test::runProgram(
            {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(app->pid), "--name", "^Kestrio$"});
        return ids ? int(std::count(ids->begin(), ids->end(), '\n')) : 0;
    }

    void click(const Rect& target) {
        ASSERT_TRUE(run({"xdotool", "mousemove", "--sync", std::to_string(std::lround(target.centreX())),
                         std::to_string(std::lround(target.centreY())), "click", "1"}));
    }

    static inline std::optional<test::WindowManager> manager;
    std::string readAloud = "never";
    fs::path folder;
    fs::path log;
    std::optional<test::ChildProcess> stepd;
    std::optional<test::ChildProcess> sample;
    std::optional<test::ChildProcess> app;
    std::string sampleWindow;
};

TEST_F(GuideDesktopTest, AGuideByControlUrlIsDoneAfterTwoClickedSteps) {
    start({pointStep("e1", "Open the File menu"), pointStep("e8", "Click Export as PDF"),
           doneStep("Exported.")});
    ASSERT_TRUE(ask("Export%20as%20PDF"));

    for (int number = 1; number <= 2; ++number) {
        SCOPED_TRACE("step " + std::to_string(number));
        const std::optional<Rect> target = pointed(number);
        ASSERT_TRUE(target);
        EXPECT_EQ(status().value("sign", ""), number == 1 ? "Open the File menu" : "Click Export as PDF");
        // In the main window for the menu bar's File, in the open menu's popup for its item.
        EXPECT_TRUE(anyCovers(windowsOf(sample->pid), *target))
            << "the target is in no window of the sample app";
        // The arrow's panel, drawn over the target, is on screen.
        EXPECT_TRUE(eventually([&] { return anyCovers(windowsOf(app->pid), *target); }));
        click(*target);
    }
    ASSERT_TRUE(eventually([] { return status().value("state", "") == "ended"; }));
    EXPECT_EQ(status().value("ending", ""), "done: Exported.");

    const std::vector<json> steps = requests("/v1/desktop/step");
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].value("goal", ""), "Export as PDF");
    EXPECT_EQ(steps[0].at("history"), json::array());
    const json& history = steps[1].at("history");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].at("step").value("ref", ""), "e1");
    EXPECT_EQ(history[0].at("step").value("sign", ""), "Open the File menu");
    EXPECT_EQ(history[0].at("outcome").value("type", ""), "done");
    // The second capture saw the open menu, with Export as PDF… under the ref the script named.
    bool exportListed = false;
    for (const json& element : steps[1].at("elements"))
        exportListed |= element.value("ref", "") == "e8" && element.value("name", "") == "Export as PDF…";
    EXPECT_TRUE(exportListed);
    EXPECT_EQ(steps[2].at("history").size(), 2u);
    for (const json& step : steps)
        EXPECT_EQ(step.value("guideId", ""), steps[0].value("guideId", "?"));
}

TEST_F(GuideDesktopTest, TheAnnouncedNextStepIsPointedAtBeforeTheServiceAnswers) {
    json first = pointStep("e1", "Open the File menu");
    first["lines"][0]["step"]["next"] = {{"name", "Export as PDF…"}, {"sign", "Then Export as PDF"}};
    json held = pointStep("e8", "Click Export as PDF");
    held["delayMs"] = 60'000; // longer than the whole test: the arrow cannot come from it
    start({first, held, doneStep("Exported.")});
    ASSERT_TRUE(ask("Export%20as%20PDF"));

    const std::optional<Rect> menu = pointed(1);
    ASSERT_TRUE(menu);
    ASSERT_TRUE(eventually([&] { return anyCovers(windowsOf(app->pid), *menu); }));
    click(*menu);
    const std::optional<Rect> item = pointed(2);
    ASSERT_TRUE(item);
    EXPECT_EQ(status().value("sign", ""), "Then Export as PDF");
    // The second request arrives (and is held) while the look-ahead's arrow is up, or after.
    EXPECT_TRUE(eventually([&] { return requests("/v1/desktop/step").size() == 2u; }));
    EXPECT_TRUE(anyCovers(windowsOf(sample->pid), *item)) << "the look-ahead is not on the open menu's item";
    ASSERT_TRUE(eventually([&] { return anyCovers(windowsOf(app->pid), *item); }));
    click(*item);

    ASSERT_TRUE(eventually([] { return status().value("state", "") == "ended"; }));
    EXPECT_EQ(status().value("ending", ""), "done: Exported.");
    const std::vector<json> steps = requests("/v1/desktop/step");
    ASSERT_EQ(steps.size(), 3u);
    const json& history = steps[2].at("history");
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1].at("step").value("ref", ""), "e8");
    EXPECT_EQ(history[1].at("step").value("sign", ""), "Then Export as PDF");
    EXPECT_EQ(history[1].at("outcome").value("type", ""), "done");
}

TEST_F(GuideDesktopTest, AStopMidGuideTakesTheArrowAwayForGood) {
    start({pointStep("e1", "Open the File menu"), pointStep("e8", "Click Export as PDF"),
           doneStep("Exported.")});
    ASSERT_TRUE(ask("Export%20as%20PDF"));
    const std::optional<Rect> target = pointed(1);
    ASSERT_TRUE(target);
    ASSERT_TRUE(eventually([&] { return anyCovers(windowsOf(app->pid), *target); }));

    ASSERT_TRUE(run({KESTRIO_PROGRAM, "kestrio://stop"}));
    ASSERT_TRUE(eventually([] { return status().value("state", "") == "ended"; }));
    EXPECT_EQ(status().value("ending", ""), "cancelled");
    EXPECT_TRUE(eventually([&] { return !anyCovers(windowsOf(app->pid), *target); })) << "the arrow stayed";

    // The click the stopped step waited for leads nowhere: no further request, no arrow. A
    // second stop, handled after the click, marks when the app has seen it.
    click(*target);
    const double at = status().value("at", 0.0);
    ASSERT_TRUE(run({KESTRIO_PROGRAM, "kestrio://stop"}));
    ASSERT_TRUE(eventually([&] { return status().value("at", 0.0) != at; }));
    EXPECT_EQ(requests("/v1/desktop/step").size(), 1u);
    EXPECT_EQ(status().value("state", ""), "ended");
    EXPECT_FALSE(anyCovers(windowsOf(app->pid), *target));
}

TEST_F(GuideDesktopTest, ABlockedAppIsNeverCaptured) {
    start({pointStep("e1", "Open the File menu")}, {"kestrio-sampleapp"});
    ASSERT_TRUE(ask("Export%20as%20PDF"));
    ASSERT_TRUE(eventually([] { return status().value("state", "") == "ended"; }));
    EXPECT_EQ(status().value("ending", ""), "failed: blockedApp");
    EXPECT_TRUE(requests("/v1/desktop/step").empty()) << "a capture of a blocked app reached the service";
}

// /proc lists the processes of every session on the machine: a copy of the sample app that is
// on no accessibility bus of this session and has no window here (another session's, as under
// `ctest -j`), started first so it comes first, is not the guide's target.
TEST_F(GuideDesktopTest, AnotherSessionsCopyOfTheAppIsNotTheTarget) {
    const fs::path elsewhere = folder / "elsewhere";
    test::ChildProcess other({"env", "QT_QPA_PLATFORM=offscreen",
                              "AT_SPI_BUS_ADDRESS=unix:path=" + elsewhere.string(),
                              "DBUS_SESSION_BUS_ADDRESS=unix:path=" + elsewhere.string(), KESTRIO_SAMPLEAPP});
    ASSERT_GT(other.pid, 0);
    start({pointStep("e1", "Open the File menu"), doneStep("Opened.")});
    ASSERT_LT(other.pid, sample->pid);
    ASSERT_TRUE(ask("Open%20the%20File%20menu"));
    const std::optional<Rect> target = pointed(1);
    ASSERT_TRUE(target) << "ending: " << status().value("ending", "");
    EXPECT_TRUE(anyCovers(windowsOf(sample->pid), *target));
    const std::vector<json> steps = requests("/v1/desktop/step");
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_FALSE(steps[0].value("elements", json::array()).empty());
}

// The global shortcut is the other way to stop a guide (the tray's "Stop guide" needs a tray
// host to click in). The stopped guide's step arrives after the stop and is never shown.
TEST_F(GuideDesktopTest, TheShortcutMidGuideStopsItForGoodAndOpensAFreshAskBox) {
    json late = pointStep("e1", "Open the File menu");
    late["delayMs"] = 2'000;
    json next = pointStep("e1", "Open the File menu again");
    // Asked for after the late answer was, and held as long: answered after it.
    next["delayMs"] = 2'000;
    start({late, next, doneStep("Opened.")});
    ASSERT_TRUE(ask("Open%20the%20File%20menu"));
    ASSERT_TRUE(eventually([&] { return requests("/v1/desktop/step").size() == 1u; }));
    EXPECT_FALSE(askBoxShown()) << "the box before the guide's first step";

    // Every state status.json passes through from now on.
    std::vector<json> seen;
    std::mutex seenMutex;
    std::atomic<bool> watching = true;
    std::jthread watcher([&] {
        for (json last; watching; std::this_thread::sleep_for(5ms))
            if (json now = status(); now != last) {
                std::lock_guard lock(seenMutex);
                seen.push_back(now);
                last = std::move(now);
            }
    });

    ASSERT_TRUE(run({"xdotool", "key", "ctrl+space"}));
    // The box opens for a new goal, and the late answer meanwhile shows nothing.
    ASSERT_TRUE(eventually([&] { return askBoxShown(); }));
    ASSERT_TRUE(ask("Open%20the%20menu"));
    ASSERT_TRUE(eventually([&] { return requests("/v1/desktop/step").size() == 2u; }));
    const std::optional<Rect> target = pointed(1);
    ASSERT_TRUE(target);
    EXPECT_EQ(status().value("sign", ""), "Open the File menu again");
    watching = false;
    watcher.join();
    for (const json& state : seen)
        EXPECT_NE(state.value("sign", ""), "Open the File menu") << "the stopped guide's step was shown";
    const std::vector<json> steps = requests("/v1/desktop/step");
    EXPECT_NE(steps[1].value("guideId", ""), steps[0].value("guideId", ""));
    EXPECT_EQ(steps[1].value("goal", ""), "Open the menu");

    // Again while a step is pointed at (the person works in the app, not in the box): the arrow
    // goes.
    ASSERT_TRUE(eventually([&] { return anyCovers(windowsOf(app->pid), *target); }));
    ASSERT_TRUE(run({"xdotool", "key", "ctrl+space"}));
    EXPECT_TRUE(eventually([&] { return !anyCovers(windowsOf(app->pid), *target); })) << "the arrow stayed";
    EXPECT_TRUE(eventually([&] { return askBoxShown(); }));
    // The click the stopped step waited for leads nowhere; a stop, handled after it, marks when
    // the app has seen it.
    click(*target);
    const double at = status().value("at", 0.0);
    ASSERT_TRUE(run({KESTRIO_PROGRAM, "kestrio://stop"}));
    ASSERT_TRUE(eventually([&] { return status().value("at", 0.0) != at; }));
    EXPECT_EQ(requests("/v1/desktop/step").size(), 2u);
}

// The app goes while its step waits for a click: the guide ends, it does not wait for good.
TEST_F(GuideDesktopTest, AGuideWhoseAppQuitsEnds) {
    start({pointStep("e1", "Open the File menu"), pointStep("e2", "Click New"), doneStep("Done.")});
    ASSERT_TRUE(ask("Open%20the%20File%20menu"));
    const std::optional<Rect> target = pointed(1);
    ASSERT_TRUE(target);
    ASSERT_TRUE(eventually([&] { return anyCovers(windowsOf(app->pid), *target); }));
    kill(sample->pid, SIGTERM);
    ASSERT_EQ(waitpid(sample->pid, nullptr, 0), sample->pid);
    sample->pid = -1;
    ASSERT_TRUE(eventually([] { return status().value("state", "") == "ended"; }))
        << "status.json: " << status().dump();
    EXPECT_EQ(status().value("ending", ""), "failed: screenUnreadable");
    EXPECT_TRUE(eventually([&] { return !anyCovers(windowsOf(app->pid), *target); })) << "the arrow stayed";
    EXPECT_EQ(requests("/v1/desktop/step").size(), 1u);
}

// The session's accessibility switch, as the desktop's settings flip it.
bool setAccessibility(bool on) {
    return run({"dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus", "/org/a11y/bus",
                "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
                std::string("variant:boolean:") + (on ? "true" : "false")});
}

// Turned off while the app runs: apps that joined stay on the bus and would still answer, but
// the guide fails as the screen cannot be read, and the setup window opens beside the ask box.
TEST_F(GuideDesktopTest, WithAccessibilityTurnedOffTheGuideFailsAndSetupOpens) {
    start({pointStep("e1", "Open the File menu")});
    ASSERT_TRUE(eventually([&] { return askBoxWindows() == 0; }));
    ASSERT_TRUE(setAccessibility(false));
    const struct TurnOnAgain {
        ~TurnOnAgain() { setAccessibility(true); }
    } again;
    ASSERT_TRUE(ask("Open%20the%20File%20menu"));
    ASSERT_TRUE(eventually([] { return status().value("state", "") == "ended"; }));
    EXPECT_EQ(status().value("ending", ""), "failed: screenUnreadable");
    EXPECT_TRUE(requests("/v1/desktop/step").empty());
    // The ask box with the message, and the setup window (both are titled Kestrio).
    EXPECT_TRUE(eventually([&] { return askBoxWindows() == 2; })) << askBoxWindows() << " windows";
}

// ---- Spoken steps: the session's null sink heard through parec ----

// A step's speech as the service streams it: "pcm" lines of a sine tone (16-bit little-endian
// mono at 24 kHz, 100 ms a line), then the end of the speech.
json toneLines(double hertz, int milliseconds) {
    json lines = json::array();
    const int total = test::recordRate * milliseconds / 1000;
    for (int at = 0; at < total;) {
        std::vector<std::uint8_t> bytes;
        for (const int end = std::min(total, at + test::recordRate / 10); at < end; ++at) {
            const auto value =
                static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * hertz * at / test::recordRate));
            bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
        }
        lines.push_back({{"pcm", Crypto::base64Encode(bytes)}});
    }
    lines.push_back({{"speechEnd", true}});
    return lines;
}

json spokenPointStep(const std::string& ref, const std::string& sign, double hertz, int milliseconds) {
    json step = pointStep(ref, sign);
    step["contentType"] = "text/event-stream";
    for (json& line : toneLines(hertz, milliseconds))
        step["lines"].push_back(std::move(line));
    return step;
}

struct SpeechRow : test::NamedRow {
    int speechDelayMs; // how long step 1's speech is held back after its step line; 0: heard
};

// Read aloud for real: QTextToSpeech and QAudioSink into the session's PulseAudio null sink.
class GuideSpeechDesktopTest : public GuideDesktopTest, public testing::WithParamInterface<SpeechRow> {
protected:
    void SetUp() override {
        readAloud = "always";
        GuideDesktopTest::SetUp();
        ASSERT_TRUE(recording.started) << "parec is missing";
        ASSERT_TRUE(recording.waitUntilRecording(20s));
    }

    int heard(double hertz) const { return test::Recording::toneMilliseconds(recording.samples(), hertz); }

    // stepd has sent the held speech of an answer.
    bool speechSent() const {
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            if (line.find("\"speechSent\"") != std::string::npos)
                return true;
        return false;
    }

    test::Recording recording{"guide-" + GetParam().name};
};

constexpr double firstTone = 440, secondTone = 880;

// Step 1's speech comes only after the person has clicked its target and step 2 has begun: it
// belongs to a step that is over and is never played. The row without the hold is the control:
// the same speech, on time, is heard in the recording.
TEST_P(GuideSpeechDesktopTest, SpeechOfAStepThatIsOverIsNeverHeard) {
    const bool held = GetParam().speechDelayMs > 0;
    json first = spokenPointStep("e1", "Open the File menu", firstTone, 1500);
    first["speechDelayMs"] = GetParam().speechDelayMs;
    start({first, spokenPointStep("e8", "Click Export as PDF", secondTone, 600)});
    ASSERT_TRUE(ask("Export%20as%20PDF"));

    const std::optional<Rect> menu = pointed(1);
    ASSERT_TRUE(menu);
    ASSERT_TRUE(eventually([&] { return anyCovers(windowsOf(app->pid), *menu); }));
    if (!held) {
        ASSERT_TRUE(eventually([&] { return heard(firstTone) >= 1000; })) << "step 1's speech was not heard";
    }
    click(*menu);
    ASSERT_TRUE(pointed(2));
    if (held) {
        ASSERT_FALSE(speechSent()) << "step 2 began only after step 1's speech was sent: raise the hold";
    }
    EXPECT_TRUE(eventually([&] { return heard(secondTone) >= 400; })) << "step 2's speech was not heard";
    if (held) {
        ASSERT_TRUE(eventually([&] { return speechSent(); },
                               std::chrono::milliseconds(GetParam().speechDelayMs) + 30s));
    }
    // Nothing tells when the app has dropped the held speech: one it played would be heard well
    // within two seconds of reaching it.
    const std::size_t sent = recording.samples().size();
    ASSERT_TRUE(eventually([&] { return recording.samples().size() > sent + 2 * test::recordRate; }));

    const int firstHeard = heard(firstTone);
    if (held)
        EXPECT_LT(firstHeard, 100) << "step 1's speech was played after step 2 began";
    else
        EXPECT_GE(firstHeard, 1000);
    ASSERT_TRUE(run({KESTRIO_PROGRAM, "kestrio://stop"}));
}

INSTANTIATE_TEST_SUITE_P(Rows, GuideSpeechDesktopTest,
                         testing::Values(SpeechRow{"OnTime", 0}, SpeechRow{"HeldPastTheNextStep", 10'000}),
                         test::rowName);

} // namespace
} // namespace kestrio
