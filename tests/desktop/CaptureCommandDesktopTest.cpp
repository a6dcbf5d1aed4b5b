// `kestrio capture` run as the person runs it, on a real X server and accessibility bus: the
// README's own examples, and every way it can read nothing, each named with its fix.

#include "AppWindow.h"
#include "Kestrio/Platform/Linux/ScreenCaptureX11.h"
#include "Kestrio/Platform/Linux/Xcb.h"
#include "RunProgram.h"
#include "SampleApp.h"
#include "support/ProgramRun.h"
#include "support/RowName.h"
#include "support/TempFolder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrio::test {
namespace {

using namespace std::chrono_literals;

using Outcome = ProgramOutcome;

// The kestrio program with `args`, in this session, with `extra` added to its environment.
Outcome kestrio(const std::vector<std::string>& args, const TempFolder& temp,
                const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {KESTRIO_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return runToEnd(std::move(argv), environmentWith(extra), temp.path());
}

using test::windowOf;

// What a window manager announces when the person clicks a window.
void activate(std::uint32_t window) {
    xcb::Connection connection = xcb::connect();
    xcb_connection_t* c = connection.get();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, xcb::atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW,
                        32, 1, &window);
    // The round trip is what makes the change certain: xcb buffers requests and the server handles
    // those of one connection in order, so once this reply is here the property is set, and a
    // program started next sees it.
    xcb::Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// The words of a shell command line: blanks apart, double quotes kept together.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> result;
    std::string word;
    // `any` records that a word has begun, even an empty one. So `--app "Kestrio Sample"  --out`
    // gives three words, the double blank adding none, while a bare pair of quotes gives one empty
    // word.
    bool quoted = false, any = false;
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any)
                result.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    // The last word has no blank after it to end it.
    if (any)
        result.push_back(word);
    return result;
}

// The README's `kestrio capture` example: its words after "capture", without the comment.
std::vector<std::string> readmeExample() {
    std::ifstream readme(KESTRIO_README);
    for (std::string line; std::getline(readme, line);)
        if (line.starts_with("build/dev/Kestrio/kestrio capture ")) {
            // Without a '#', find gives npos and substr keeps the whole line. The matched prefix
            // guarantees the two words skipped here, the program and "capture".
            auto all = words(line.substr(0, line.find('#')));
            return {all.begin() + 2, all.end()};
        }
    // No example found: the caller's check of the size stops the test.
    return {};
}

// The sample app, on the accessibility bus and read: `kestrio capture --pid` has found controls.
class ReadSampleApp {
public:
    // A constructor cannot use ASSERT, so success is told through `read`. When that is true,
    // `window` has a value too, and tests may dereference it.
    ReadSampleApp() {
        if (app.pid <= 0 || !(window = windowOf(app.pid)))
            return;
        // A mapped window may come before readable controls, hence the repeated runs. The deadline
        // is checked between runs and does not cut one short.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline)
            if (kestrio({"capture", "--pid", std::to_string(app.pid), "--out", (temp / "first").string()},
                        temp)
                    .status == 0) {
                read = true;
                return;
            }
    }
    SampleApp app;
    std::optional<std::uint32_t> window;
    TempFolder temp;
    bool read = false;
};

struct ExampleRow : NamedRow {
    // The README's example as the row runs it, for the sample app of `pid`.
    std::function<std::vector<std::string>(std::vector<std::string> example, pid_t pid)> arguments;
};

class ReadmeExample : public testing::TestWithParam<ExampleRow> {};

// Without a desktop entry the sample app is known by its program, kestrio-sampleapp: the README's
// --app "Kestrio Sample" finds it by its window's title.
TEST_P(ReadmeExample, CapturesTheSampleApp) {
    const std::vector<std::string> example = readmeExample();
    ASSERT_EQ(example.size(), 4u) << "the README shows: kestrio capture --app \"Kestrio Sample\" --out seen";
    ReadSampleApp sample;
    ASSERT_TRUE(sample.read);
    activate(*sample.window);
    const TempFolder temp;
    std::vector<std::string> arguments = GetParam().arguments(example, sample.app.pid);
    // The README's folder is relative to where it runs; here it is a temporary one.
    ASSERT_EQ(arguments.end()[-2], "--out");
    arguments.back() = (temp / arguments.back()).string();

    arguments.insert(arguments.begin(), "capture");
    const Outcome run = kestrio(arguments, temp);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.starts_with("kestrio-sampleapp (")) << run.out;
    EXPECT_NE(run.out.find("pid " + std::to_string(sample.app.pid) + "), window \"Kestrio Sample\"\n"),
              std::string::npos)
        << run.out;
    const auto elements = nlohmann::json::parse(fileContents(temp / "seen/elements.json"));
    EXPECT_GT(elements.size(), 5u);
    EXPECT_TRUE(std::filesystem::exists(temp / "seen/capture.jpg"));
}

INSTANTIATE_TEST_SUITE_P(
    CaptureCommandDesktop, ReadmeExample,
    testing::Values(
        ExampleRow{"appByWindowTitle", [](std::vector<std::string> example, pid_t) { return example; }},
        ExampleRow{"appByPartOfItsTitle",
                   [](std::vector<std::string> example, pid_t) {
                       // Lower case and cut short: neither the case nor the whole title "Kestrio
                       // Sample" is needed for a match.
                       example[1] = "kestrio sam";
                       return example;
                   }},
        ExampleRow{
            "pidEqualsForm",
            [](std::vector<std::string> example, pid_t pid) {
                // Option and value in one word, such as --pid=123, so three words remain, still
                // ending in --out and the folder.
                return std::vector<std::string>{"--pid=" + std::to_string(pid), example[2], example[3]};
            }},
        ExampleRow{"activeApp",
                   [](std::vector<std::string> example, pid_t) {
                       return std::vector<std::string>{example[2], example[3]};
                   }}),
    rowName);

// Each way of reading nothing: the capture names it, says what fixes it and exits with 1.
struct NothingRow : NamedRow {
    // NAME=value entries for the capture run alone; the sample app has started without them.
    std::vector<std::string> environment;
    std::string said;      // a part of the line that explains
    bool captured = false; // whether capture.jpg is written all the same
    bool frozen = false;   // the app is stopped while it is read
};

class NothingRead : public testing::TestWithParam<NothingRow> {};

TEST_P(NothingRead, SaysWhyAndExitsWithOne) {
    const NothingRow& row = GetParam();
    ReadSampleApp sample;
    ASSERT_TRUE(sample.read);
    const TempFolder temp;
    const std::string folder = (temp / "seen").string();
    const std::string pid = std::to_string(sample.app.pid);
    if (row.frozen) {
        // SIGSTOP cannot be caught, so the app stops answering while its window stays mapped. That
        // is why this row still expects a picture.
        ASSERT_EQ(::kill(sample.app.pid, SIGSTOP), 0);
    }
    const Outcome run = kestrio({"capture", "--pid", pid, "--out", folder}, temp, row.environment);
    // Resumed before the checks, whatever they find: a stopped process would not act on SIGTERM
    // until continued.
    if (row.frozen)
        ::kill(sample.app.pid, SIGCONT);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.err.find(row.said), std::string::npos) << run.err;
    EXPECT_EQ(std::filesystem::exists(temp / "seen/capture.jpg"), row.captured);
}

// The inner braces fill the NamedRow base. Rows that leave out `frozen` keep its default of false.
INSTANTIATE_TEST_SUITE_P(
    CaptureCommandDesktop, NothingRead,
    testing::Values(
        NothingRow{
            {"accessibilityTurnedOff"},
            {"KESTRIO_ACCESSIBILITY=none"},
            "kestrio capture: nothing of kestrio-sampleapp can be read: unset KESTRIO_ACCESSIBILITY to "
            "read the app's controls\n",
            false},
        NothingRow{{"accessibilityNamedWrong"},
                   {"KESTRIO_ACCESSIBILITY=on"},
                   "can be read: unset KESTRIO_ACCESSIBILITY, or set it to atspi\n",
                   false},
        NothingRow{
            {"frozenApp"},
            {},
            ") did not answer over the accessibility bus: it is busy or frozen. Wait until it responds "
            "again, or quit it and open it again.\n",
            true,
            true}),
    rowName);

// Switches the session's accessibility off, as the desktop's setting does, and on again after.
class AccessibilityOff {
public:
    AccessibilityOff() { switched = set(false); }
    // Runs on an early return from a failed ASSERT too, and even if switching off failed, because
    // later tests in the session need accessibility on.
    ~AccessibilityOff() { set(true); }
    bool switched = false;

private:
    static bool set(bool on) {
        // --print-reply makes dbus-send wait for the answer, so the setting has been handled
        // before the next step.
        return runProgram({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                           "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                           "string:IsEnabled", std::string("variant:boolean:") + (on ? "true" : "false")})
            .has_value();
    }
};

TEST(CaptureCommandDesktop, AccessibilitySwitchedOffIsNamedWithItsFix) {
    ReadSampleApp sample;
    ASSERT_TRUE(sample.read);
    // Declared after the sample, which needs accessibility on to be read, and so destroyed before
    // it.
    const AccessibilityOff off;
    ASSERT_TRUE(off.switched);
    const TempFolder temp;
    const Outcome run = kestrio(
        {"capture", "--pid", std::to_string(sample.app.pid), "--out", (temp / "seen").string()}, temp);
    EXPECT_EQ(run.status, 1) << run.out;
    // The whole of stderr is compared: the cause, then the remedy, and nothing else.
    EXPECT_EQ(run.err,
              "kestrio capture: the app's controls cannot be read: accessibility is turned off in this "
              "session (org.a11y.Status.IsEnabled is false)\n"
              "kestrio capture: nothing of kestrio-sampleapp can be read: switch accessibility on (in "
              "Kestrio's setup window or the desktop's accessibility settings), then quit the app and "
              "open it again so it joins the accessibility bus\n");
    EXPECT_FALSE(std::filesystem::exists(temp / "seen"));
}

TEST(CaptureCommandDesktop, AnAppOffTheAccessibilityBusIsNamedSo) {
    ChildProcess xmessage({"xmessage", "No tree here"});
    ASSERT_GT(xmessage.pid, 0) << "xmessage (x11-utils) starts";
    // Waits for the window, since a run before it is mapped would meet the "no window on screen"
    // failure instead.
    ASSERT_TRUE(windowOf(xmessage.pid));
    const TempFolder temp;
    const Outcome run =
        kestrio({"capture", "--pid", std::to_string(xmessage.pid), "--out", (temp / "seen").string()}, temp);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.err.find(" is not on the accessibility bus, so it has no controls to read."),
              std::string::npos)
        << run.err;
    // The counts are still printed on stdout although the run exits with 1.
    EXPECT_NE(run.out.find(" 0 seen, 0 sent"), std::string::npos) << run.out;
}

// Chromium without renderer accessibility is like this: its frame on the bus, nothing inside.
TEST(CaptureCommandDesktop, AWindowWithoutControlsIsNamedSoNotAsCovered) {
    ChildProcess app({"/usr/bin/python3", KESTRIO_EMPTY_WINDOW}); // the system's, with its GObject bindings
    ASSERT_GT(app.pid, 0);
    const TempFolder temp;
    const std::string said = "(pid " + std::to_string(app.pid) +
                             ") shows its window but no control in it over the accessibility bus.";
    Outcome run;
    // Until the app has joined the bus and mapped its window it is reported as not there yet.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    do {
        run = kestrio({"capture", "--pid", std::to_string(app.pid), "--out", (temp / "seen").string()}, temp);
        if (run.err.find(said) != std::string::npos)
            break;
        std::this_thread::sleep_for(200ms);
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("covered"), std::string::npos) << run.err;
}

TEST(CaptureCommandDesktop, AProcessWithoutAWindowFailsBeforeAnythingIsWritten) {
    ChildProcess sleeper({"sleep", "60"});
    ASSERT_GT(sleeper.pid, 0);
    const TempFolder temp;
    // One folder has an existing parent, the other needs `new` made as well; in both cases the
    // named folder must not remain.
    for (const std::string& folder : {(temp / "seen").string(), (temp / "new/seen").string()}) {
        const Outcome run = kestrio({"capture", "--pid", std::to_string(sleeper.pid), "--out", folder}, temp);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err,
                  "kestrio capture: sleep (pid " + std::to_string(sleeper.pid) +
                      ") has no window on screen: nothing of it can be captured. Open or restore one "
                      "of its windows (a minimised window is not on screen), or name another app.\n");
        EXPECT_FALSE(std::filesystem::exists(folder)) << "the folder it made is gone again";
    }
}

} // namespace
} // namespace kestrio::test
