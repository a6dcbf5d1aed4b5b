// The desktop app put together with simulated backends (offscreen Qt, a scripted screen and
// step service, a speech engine and audio output in memory): the tray menu, guides from start
// to ending, stops, stale speech and the developer controls.

#include "Kestrio/App/AppDelegate.h"
#include "Kestrio/AskBar/ChatView.h"
#include "Kestrio/Platform/Simulated/ActiveAppSimulated.h"
#include "Kestrio/Platform/Simulated/AudioOutputSimulated.h"
#include "Kestrio/Platform/Simulated/CompositorSimulated.h"
#include "Kestrio/Platform/Simulated/DefaultsSimulated.h"
#include "Kestrio/Platform/Simulated/HotKeysSimulated.h"
#include "Kestrio/Platform/Simulated/MouseMonitorSimulated.h"
#include "Kestrio/Platform/Simulated/ReduceMotionSimulated.h"
#include "Kestrio/Platform/Simulated/SpeechEngineSimulated.h"
#include "support/Gate.h"
#include "support/GuideFakes.h"
#include "support/QtApp.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include <unistd.h>

#include <fstream>

namespace kestrio {
namespace {

// Resolves any process id to the same editor, so a test can use a real id without looking that
// process up. It reports no frontmost process, which leaves the simulated active-app backend set
// up in the fixture as the source of the target.
class OneApp : public RunningApps {
public:
    std::optional<RunningApp> app(std::int32_t pid) override {
        return RunningApp{pid, "Editor", "org.example.editor", "1.0"};
    }
    std::optional<std::int32_t> frontmostPid() override { return std::nullopt; }
};

// Builds an AppDelegate from in-memory parts and keeps a handle on each part a test scripts or
// inspects. A test queues answers on the scripted API, starts a guide and runs Qt events until a
// condition holds, then reads the chat, the spoken texts, the audio starts or status.json. Guide
// work crosses threads, so a wait on a condition comes before a check on its result.
class AppDelegateTest : public testing::Test {
protected:
    // These values must be stored before SetUp launches the delegate. With reading aloud on, an
    // empty said() in a test means the speech was held back, not switched off.
    AppDelegateTest() {
        defaults.set("readAloud", "always");
        defaults.set("shortcut", "controlOptionA");
    }

    void SetUp() override {
        AppDelegate::Parts parts;
        parts.bar = std::make_unique<AskBar>();
        parts.pointer = std::make_unique<Pointer>(
            Pointer::Environment{.monitor = std::make_shared<MouseMonitorSimulated>(),
                                 .reduceMotion = std::make_shared<ReduceMotionSimulated>(true),
                                 .compositor = std::make_shared<CompositorSimulated>(true)});
        // The speaker shares engine and output with the fixture: said() shows what the engine was
        // given as text, and output->starts() counts playback of ready-made audio.
        parts.speaker = std::make_shared<Speaker>(engine, output);
        parts.hotKeys = std::make_shared<HotKeysSimulated>();
        // The parent process stands for the app in front: its id is real and differs from ownPid
        // below, so the target is not Kestrio itself.
        parts.active = std::make_shared<ActiveAppSimulated>(getppid());
        parts.apps = std::make_shared<OneApp>();
        parts.windowOwners = [this] { return windowOwners; };
        // Instead of watching a real process, this stores the id and the callback, so a test can
        // simulate the exit by calling targetGone. The delegate gets the only strong reference to
        // the token; the fixture's weak one expires as soon as the delegate drops the watch.
        parts.watchExit = [this](std::int32_t pid, std::function<void()> gone) {
            watched = pid;
            targetGone = std::move(gone);
            auto token = std::make_shared<int>(0);
            watch = token;
            return std::shared_ptr<void>(token);
        };
        parts.defaults = &defaults;
        parts.recordsRoot = [this] { return records.path(); };
        // Keeps the provider that the delegate hands to its screen reader, so a test can ask for
        // the target as a capture would.
        parts.screen = [this](MacScreen::TargetProvider provider) {
            targetProvider = std::move(provider);
            return screen;
        };
        // The same scripted object is returned each time, so requests() accumulates over the whole
        // test and its indexes follow the order of the calls.
        parts.api = [this] { return api; };
        parts.ownPid = getpid();
        parts.locale = "en-US";
        Companions companions;
        companions.appKey = [] { return std::optional<std::string>("key"); };
        companions.showSetup = [this] { ++setupShown; };
        companions.availableVersion = [this] { return offered; };
        companions.setOnUpdateChange = [this](std::function<void()> changed) {
            updateChanged = std::move(changed);
        };
        delegate = std::make_unique<AppDelegate>(std::move(parts), std::move(companions));
        delegate->launch();
        // The active app becomes the target only once events have run. A failure here skips the
        // test body, so tests may rely on having a target.
        ASSERT_TRUE(test::runEventsUntil([&] { return delegate->currentTarget().has_value(); }));
    }

    // Posts a marker through the delegate and runs events until it has executed, so work queued
    // earlier gets its turn first. Checks that something did not happen need this; otherwise they
    // could pass merely because the event was still pending.
    void drain() {
        bool reached = false;
        delegate->post([&] { reached = true; });
        ASSERT_TRUE(test::runEventsUntil([&] { return reached; }));
    }
    // Copies the texts as they are now, so a test can keep one result and compare it with a later
    // one.
    std::vector<std::string> chat() {
        std::vector<std::string> texts;
        for (const ChatLine& line : delegate->askBar().chatModel().lines())
            texts.push_back(line.text);
        return texts;
    }
    std::vector<std::string> said() const {
        std::vector<std::string> texts;
        for (const auto& said : engine->said())
            texts.push_back(said.text);
        return texts;
    }
    // Gives an empty object when the file is missing, is not valid JSON or holds something other
    // than an object. Parsing is told not to throw, so a check with value() then sees its default
    // and fails normally.
    nlohmann::json statusFile() const {
        std::ifstream in(records / "status.json");
        nlohmann::json read = in ? nlohmann::json::parse(in, nullptr, false) : nlohmann::json();
        return read.is_object() ? read : nlohmann::json::object();
    }

    DefaultsSimulated defaults;
    test::TempFolder records;
    // The tests' steps point at these two elements by their ids, b1 and b2.
    std::shared_ptr<test::ScriptedScreenReader> screen = std::make_shared<test::ScriptedScreenReader>(
        test::captureWith({test::element("b1", "Open", {100, 100, 200, 100}),
                           test::element("b2", "Save", {600, 100, 200, 100})}));
    std::shared_ptr<test::ScriptedStepAPI> api = std::make_shared<test::ScriptedStepAPI>();
    std::shared_ptr<SpeechEngineSimulated> engine = std::make_shared<SpeechEngineSimulated>();
    std::shared_ptr<AudioOutputSimulated> output = std::make_shared<AudioOutputSimulated>();
    MacScreen::TargetProvider targetProvider;
    std::vector<std::int32_t> windowOwners;
    std::int32_t watched = 0;
    std::function<void()> targetGone;
    std::weak_ptr<int> watch;
    int setupShown = 0;
    std::optional<std::string> offered;
    std::function<void()> updateChanged;
    // Declared last so that it is destroyed first: it holds a plain pointer to defaults, and its
    // callbacks capture this fixture.
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(AppDelegateTest, TheTrayMenuHasItsSixItemsAndStopWorksOnlyWhileAGuideRuns) {
    ASSERT_TRUE(delegate->trayIcon());
    EXPECT_EQ(delegate->trayIcon()->toolTip(), "Kestrio");
    std::vector<QString> titles;
    for (const QAction* action : delegate->trayMenu()->actions())
        titles.push_back(action->isSeparator() ? QString("-") : action->text());
    EXPECT_EQ(titles, (std::vector<QString>{QString::fromUtf8("Ask\u2026"), "Stop guide", "-", "Update",
                                            QString::fromUtf8("Settings\u2026"), "Quit Kestrio"}));
    EXPECT_FALSE(delegate->updateAction()->isVisible());

    // The menu is not really opened here, so its signal is sent by hand before each look at the
    // stop item.
    emit delegate->trayMenu()->aboutToShow();
    EXPECT_FALSE(delegate->stopAction()->isEnabled());
    // The unanswered request keeps the guide running while the menu is checked.
    api->thenWaitForStop();
    delegate->start("Save the file");
    emit delegate->trayMenu()->aboutToShow();
    EXPECT_TRUE(delegate->stopAction()->isEnabled());
    delegate->stopAction()->trigger();
    EXPECT_FALSE(delegate->guideRunning());

    // The callback carries no version, so the new one must be in place before it is called.
    offered = "2.0";
    updateChanged();
    EXPECT_TRUE(delegate->updateAction()->isVisible());
    EXPECT_EQ(delegate->updateAction()->text(), "Update to Kestrio 2.0 and restart");
}

TEST_F(AppDelegateTest, AGuideShowsSpeaksAndWritesItsStepsUntilItsEnding) {
    defaults.set("devControl", true);
    api->thenStep(DesktopStep::point(test::pointAt("b1", "Click Open")));
    api->thenStep(DesktopStep::done("The file is open."));
    delegate->start("Open a file");
    ASSERT_TRUE(test::runEventsUntil([&] { return delegate->overlay().isWaiting(); }));
    EXPECT_EQ(statusFile().value("state", ""), "pointing");
    EXPECT_EQ(statusFile().value("number", 0), 1);
    EXPECT_EQ(statusFile().value("x", 0.0), 50);

    // The target is asked of the GUI thread at each capture: the app in front, not Kestrio.
    ASSERT_TRUE(targetProvider);
    // The outer optional stays empty until the provider returns; the inner one is its answer,
    // which may itself be no target.
    std::optional<std::optional<TargetApp>> target;
    // Asked from a second thread because this one must keep running events to answer. Calling the
    // provider and blocking here would leave nobody to serve it.
    std::jthread asking([&] { target = targetProvider(); });
    ASSERT_TRUE(test::runEventsUntil([&] { return target.has_value(); }));
    ASSERT_TRUE(*target);
    EXPECT_EQ((*target)->pid, getppid());

    // Ends the first step's wait as done, which lets the guide capture again and fetch the second
    // scripted answer, its ending.
    delegate->open({"kestrio://event?type=done"});
    ASSERT_TRUE(test::runEventsUntil([&] { return !delegate->guideRunning(); }));
    EXPECT_EQ(chat().back(), "The file is open.");
    EXPECT_EQ(said(), (std::vector<std::string>{"Click Open", "The file is open."}));
    EXPECT_EQ(statusFile().value("state", ""), "ended");
    EXPECT_EQ(statusFile().value("ending", ""), "done: The file is open.");
}

TEST_F(AppDelegateTest, AStopCutsTheGuideOffTheScreenTheAskBoxAndTheSpeaker) {
    api->thenStep(DesktopStep::point(test::pointAt("b1", "Click Open")));
    api->thenWaitForStop();
    delegate->start("Open a file");
    ASSERT_TRUE(test::runEventsUntil([&] { return delegate->overlay().isWaiting(); }));
    delegate->overlay().finish(UserEvent::clickedTarget);
    // Two requests mean the first step is over and the second call is in flight, so the stop lands
    // in the middle of a request.
    ASSERT_TRUE(test::runEventsUntil([&] { return api->requests().size() == 2; }));
    delegate->stopGuide();
    // Taken straight after the stop. The cancelled call then finishes and the queue is drained, so
    // anything it still delivered would show up as a difference from these copies.
    const auto shown = chat();
    const auto heard = said();
    ASSERT_TRUE(api->finished(2).waitFor(20));
    drain();
    EXPECT_FALSE(delegate->guideRunning());
    EXPECT_FALSE(delegate->overlay().isWaiting());
    EXPECT_EQ(chat(), shown);
    EXPECT_EQ(said(), heard);
}

TEST_F(AppDelegateTest, SpeechThatArrivesAfterTheNextStepBeganIsNeverPlayed) {
    // The getter below captures this gate by reference, so no worker may still be using it when
    // the test returns; the wait for workers() to reach zero ensures that.
    test::Gate late;
    // The second argument supplies the step's speech, held back here until the gate opens. The
    // three bytes need not be playable audio, since the test expects no playback to start.
    api->thenStep(DesktopStep::point(test::pointAt("b1", "Click Open")), [&late] {
        late.wait();
        return std::optional(SpokenAudio::file(Bytes{1, 2, 3}));
    });
    api->thenStep(DesktopStep::point(test::pointAt("b2", "Click Save")));
    delegate->start("Save a file");
    ASSERT_TRUE(test::runEventsUntil([&] { return delegate->overlay().isWaiting(); }));
    delegate->overlay().finish(UserEvent::clickedTarget);
    // The second step has no audio of its own, so the engine speaks its text. Seeing exactly
    // "Click Save" proves that step has begun, and that "Click Open" was not spoken while its
    // audio was pending, before the gate opens.
    ASSERT_TRUE(test::runEventsUntil([&] { return said() == std::vector<std::string>{"Click Save"}; }));
    late.open();
    // With no workers left, the late audio has been fetched; draining then runs whatever was
    // posted about it before the checks.
    ASSERT_TRUE(test::runEventsUntil([&] { return delegate->workers() == 0; }));
    drain();
    EXPECT_EQ(output->starts(), 0);
    EXPECT_EQ(said(), std::vector<std::string>{"Click Save"});
    delegate->stopGuide();
}

// Between the click and the next step the guide settles and captures: a step's speech that
// arrives then belongs to a step the person has passed.
TEST_F(AppDelegateTest, SpeechThatArrivesAfterThePersonActedIsNeverPlayed) {
    test::Gate late;
    api->thenStep(DesktopStep::point(test::pointAt("b1", "Click Open")), [&late] {
        late.wait();
        return std::optional(SpokenAudio::file(Bytes{1, 2, 3}));
    });
    // The second request stays unanswered, so no new step begins and the click alone must make the
    // first step's speech stale.
    api->thenWaitForStop();
    delegate->start("Open a file");
    ASSERT_TRUE(test::runEventsUntil([&] { return delegate->overlay().isWaiting(); }));
    delegate->overlay().finish(UserEvent::clickedTarget);
    ASSERT_TRUE(test::runEventsUntil([&] { return api->requests().size() == 2; }));
    late.open();
    ASSERT_TRUE(test::runEventsUntil([&] { return delegate->workers() == 0; }));
    drain();
    EXPECT_EQ(output->starts(), 0);
    // Empty also rules out the engine reading the text in place of the discarded audio.
    EXPECT_TRUE(said().empty());
    delegate->stopGuide();
}

TEST_F(AppDelegateTest, AnUnreadableScreenIsShownNotSpokenAndOpensSetup) {
    screen->thenFailure();
    delegate->start("Open a file");
    ASSERT_TRUE(test::runEventsUntil([&] { return !delegate->guideRunning(); }));
    EXPECT_EQ(chat().back(), GuideFailure::screenUnreadable().message());
    // Reading aloud is on in this fixture, so the silence comes from the kind of ending.
    EXPECT_EQ(said(), std::vector<std::string>{});
    EXPECT_EQ(setupShown, 1);
}

TEST_F(AppDelegateTest, WithoutDevControlNoUrlActsAndNoStatusIsWritten) {
    api->thenWaitForStop();
    // All three are opened with devControl unset. Draining before the checks gives any action they
    // had queued the chance to run.
    delegate->open({"kestrio://ask?goal=Open", "kestrio://open", "kestrio://snapshot"});
    drain();
    EXPECT_FALSE(delegate->guideRunning());
    EXPECT_EQ(api->requests().size(), 0u);
    delegate->start("Open a file");
    ASSERT_TRUE(test::runEventsUntil([&] { return api->requests().size() == 1; }));
    // A running guide is the harder case: the stop address must be ignored even when there is
    // something to stop.
    delegate->open({"kestrio://stop"});
    EXPECT_TRUE(delegate->guideRunning());
    EXPECT_FALSE(std::filesystem::exists(records / "status.json"));
}

// The app quits while its step waits for a click: the wait ends as a click elsewhere, and the
// guide goes on to its next capture rather than waiting for good.
TEST_F(AppDelegateTest, AStepWhoseAppQuitsStopsWaiting) {
    api->thenStep(DesktopStep::point(test::pointAt("b1", "Click Open")));
    api->thenWaitForStop();
    delegate->start("Open a file");
    ASSERT_TRUE(test::runEventsUntil([&] { return delegate->overlay().isWaiting(); }));
    EXPECT_EQ(watched, getppid());
    ASSERT_TRUE(targetGone);
    // Plays the part of the process exiting, through the callback the delegate registered for this
    // step.
    targetGone();
    ASSERT_TRUE(test::runEventsUntil([&] { return api->requests().size() == 2; }));
    EXPECT_FALSE(delegate->overlay().isWaiting());
    // The second request reports how the first step ended: one entry, recorded as another action
    // rather than a click on the target.
    const std::vector<DesktopHistoryEntry> history = api->requests()[1].history;
    ASSERT_EQ(history.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<DesktopOutcome::OtherAction>(history[0].outcome.value));
    // Only the delegate's reference could keep the token alive, so expiry shows it released the
    // watch when the step ended.
    EXPECT_TRUE(watch.expired()) << "the watch outlived its step";
    delegate->stopGuide();
}

// Every process is a copy of the editor here, as another session's copy of an app is in /proc
// too: the one with a window on this display is the target, not the first one listed.
TEST_F(AppDelegateTest, AControlUrlTargetsTheCopyOfTheAppWithAWindowHere) {
    defaults.set("devControl", true);
    // The delegate reads this list through a callback, so it can be filled after launch, but it
    // must be set before the address is opened.
    windowOwners = {getppid()};
    api->thenWaitForStop();
    delegate->open({"kestrio://ask?app=org.example.editor&goal=Open"});
    ASSERT_TRUE(test::runEventsUntil([&] { return api->requests().size() == 1; }));
    const std::optional<TargetApp> target = delegate->currentTarget();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->pid, getppid());
}

TEST_F(AppDelegateTest, TheShortcutDuringAGuideStopsItAndOpensAFreshAskBox) {
    api->thenWaitForStop();
    delegate->start("Open a file");
    // Waits until a call is in flight, so that the shortcut has a request to cancel; the count of
    // cancelled calls at the end depends on it.
    ASSERT_TRUE(test::runEventsUntil([&] { return api->requests().size() == 1; }));
    delegate->toggleAsk();
    EXPECT_FALSE(delegate->guideRunning());
    EXPECT_TRUE(delegate->askBar().askPanel().isVisible());
    ASSERT_TRUE(api->finished(1).waitFor(20));
    EXPECT_EQ(api->cancelledCalls(), 1);
}

TEST_F(AppDelegateTest, AWithdrawWithNoArrowWaitingMakesOnlyTheNextPointReturnAtOnce) {
    // Nothing is waiting, so the withdrawal is remembered for the next point. This covers a
    // withdrawal that overtakes the arrow it was meant for.
    delegate->withdraw();
    std::vector<UserEvent> events;
    delegate->point(test::pointAt("b1", "Click Open"), {10, 10, 50, 20}, 1,
                    [&](UserEvent event) { events.push_back(event); });
    // No events are run before this check: the callback must fire inside point() itself, without
    // showing or speaking the step.
    EXPECT_EQ(events, std::vector<UserEvent>{UserEvent::withdrawn});
    EXPECT_FALSE(delegate->overlay().isWaiting());
    EXPECT_EQ(said(), std::vector<std::string>{});
    // The identical call now waits and speaks, which shows that the remembered withdrawal was used
    // up by the first one.
    delegate->point(test::pointAt("b1", "Click Open"), {10, 10, 50, 20}, 1,
                    [&](UserEvent event) { events.push_back(event); });
    EXPECT_TRUE(delegate->overlay().isWaiting());
    EXPECT_EQ(said(), std::vector<std::string>{"Click Open"});
    delegate->finishPoint(UserEvent::clickedTarget);
    EXPECT_EQ(events, (std::vector<UserEvent>{UserEvent::withdrawn, UserEvent::clickedTarget}));
}

TEST_F(AppDelegateTest, AnUpdateDuringAGuideAsksToFinishItFirst) {
    api->thenWaitForStop();
    delegate->start("Open a file");
    // The guide counts as running as soon as start() returns, so the refusal needs no wait for a
    // request. The update is declined with a chat line and the guide is left alone.
    delegate->installUpdate();
    EXPECT_EQ(chat().back(), "Finish or stop the guide first, then update.");
    EXPECT_TRUE(delegate->guideRunning());
    delegate->stopGuide();
}

} // namespace
} // namespace kestrio
