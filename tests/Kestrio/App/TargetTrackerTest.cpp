// Which app a guide is about, with the active window moved by the test and running apps that
// answer from a table (and may be held up, as the package database can be).

#include "Kestrio/App/TargetTracker.h"
#include "Kestrio/Platform/Simulated/ActiveAppSimulated.h"
#include "support/Gate.h"
#include "support/QtApp.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

extern char** environ;

namespace kestrio {
namespace {

// Answers by process id: the test's own process is Kestrio, its parent has neither name,
// identifier nor version, and other ids are an editor. The parent therefore serves as the app
// whose missing facts need fallbacks.
class TableApps : public RunningApps {
public:
    std::optional<RunningApp> app(std::int32_t pid) override {
        // Counted before the gate, so a lookup that is held up is already included. The counter is
        // atomic because lookups run off the test's thread.
        ++lookups;
        if (hold)
            hold->wait();
        if (pid == getpid())
            return RunningApp{pid, "Kestrio", "com.kestrio.desktop", "1.0"};
        return RunningApp{pid, pid == getppid() ? "" : "Editor", "", std::nullopt};
    }
    std::optional<std::int32_t> frontmostPid() override { return std::nullopt; }

    std::atomic<int> lookups = 0;
    test::Gate* hold = nullptr;
};

// A process that has come and gone.
std::int32_t quitPid() {
    pid_t child = 0;
    char program[] = "true";
    char* argv[] = {program, nullptr};
    if (posix_spawnp(&child, program, nullptr, nullptr, argv, environ) != 0)
        return 0;
    int status = 0;
    // Waiting collects the finished child. Without it the process would stay as a zombie, and its
    // id would still look like that of an existing process.
    waitpid(child, &status, 0);
    return child;
}

class TargetTrackerTest : public testing::Test {
protected:
    // Activates from a thread of its own, then runs the GUI loop until onActivated has been
    // called. The count is taken beforehand, so an earlier activation cannot end the wait.
    void activate(std::optional<std::int32_t> pid) {
        const int before = activations;
        std::jthread([&] { active->activate(pid); }).join();
        ASSERT_TRUE(test::runEventsUntil([&] { return activations > before; }));
    }

    QCoreApplication& app = test::qtApp();
    GuiQueue queue;
    std::shared_ptr<ActiveAppSimulated> active = std::make_shared<ActiveAppSimulated>();
    std::shared_ptr<TableApps> apps = std::make_shared<TableApps>();
    TargetTracker tracker{active, apps, getpid(), queue.poster()};
    int activations = 0;

    void SetUp() override {
        tracker.onActivated = [this] { ++activations; };
        tracker.start();
        // Starting reports once even with no active app. Waiting for that here keeps it from being
        // mistaken for the first activation of a test.
        ASSERT_TRUE(test::runEventsUntil([&] { return activations == 1; })); // nothing active yet
    }
};

TEST_F(TargetTrackerTest, KestrioItselfNeverBecomesTheTarget) {
    activate(getppid());
    activate(getpid());
    activate(std::nullopt);
    ASSERT_TRUE(tracker.last());
    // Neither Kestrio's own window nor having no active window replaces the parent as the last
    // app.
    EXPECT_EQ(tracker.last()->pid, getppid());
    const auto target = tracker.target(std::nullopt, "ignored without a forced app");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->app, (DesktopApp{"App", "unknown", std::nullopt})) << "the fallbacks for missing facts";
    EXPECT_EQ(target->windowTitle, std::nullopt);
}

TEST_F(TargetTrackerTest, EachProcessIsLookedUpOnceAndNeverOnTheGuiThread) {
    activate(getppid());
    test::Gate hold;
    apps->hold = &hold;
    // The id has to differ from the parent's, or the lookup would already be known and never reach
    // the gate: 1 normally, 2 when the parent is 1.
    const std::int32_t other = getppid() == 1 ? 2 : 1;
    // Calls the simulated source directly, because the activate() helper joins its thread and
    // would wait for a gate that opens further down.
    std::jthread slow([&] { active->activate(other); });
    // While the lookup is held up, the GUI still answers at once with what it knows.
    ASSERT_TRUE(tracker.target(std::nullopt, std::nullopt));
    EXPECT_EQ(tracker.target(std::nullopt, std::nullopt)->pid, getppid());
    hold.open();
    slow.join();
    ASSERT_TRUE(test::runEventsUntil([&] { return activations == 2; }));
    apps->hold = nullptr;
    activate(getppid());
    // One lookup for the parent and one for the other process. The parent's second activation is
    // answered from what is already known.
    EXPECT_EQ(apps->lookups, 2);
}

TEST_F(TargetTrackerTest, AnAppThatQuitIsNoTargetAndAForcedOneWinsWithItsWindow) {
    const std::int32_t gone = quitPid();
    ASSERT_GT(gone, 0);
    activate(gone);
    // The app was activated and looked up like a running one, yet it is no target, so the process
    // must be checked when the target is asked for.
    EXPECT_EQ(tracker.target(std::nullopt, std::nullopt), std::nullopt);
    const RunningApp forced{getppid(), "Terminal", "org.example.Terminal", "3"};
    // The forced app replaces the last active one, and its window title is kept, unlike the title
    // passed without a forced app.
    EXPECT_EQ(tracker.target(forced, "Shell"),
              (TargetApp{getppid(), DesktopApp{"Terminal", "org.example.Terminal", "3"}, "Shell"}));
}

} // namespace
} // namespace kestrio
