// The guide's presenter across threads: a guide thread calls it, a GUI thread with a Qt event
// loop shows and answers, and a stop cuts the guide off from the GUI at once.

#include "Kestrio/App/GuiThreadPresenter.h"
#include "Kestrio/App/GuiQueue.h"
#include "KestrioCore/GuideLoop.h"
#include "support/Gate.h"
#include "support/GuideFakes.h"
#include "support/QtApp.h"

#include <gtest/gtest.h>

#include <thread>

namespace kestrio {
namespace {

// Records what reaches the GUI and keeps the callbacks, so the test answers as the person.
class RecordingView : public GuideView {
public:
    // One text per view call, in order of arrival. Tests wait on its size and then compare the
    // whole list, so a missing, extra or misplaced call shows. No lock guards it, because the view
    // is expected to be called on the GUI thread alone, the same thread that reads it.
    std::vector<std::string> calls;
    // Holds the callback of the latest point() until the test or finishPoint() uses it. Calling it
    // stands for the person's click or key press.
    std::function<void(UserEvent)> resume;
    std::function<void(std::optional<std::string>)> answered;
    std::function<void()> done;
    std::vector<std::thread::id> threads;

    void thinking() override { note("thinking"); }
    void voice(SpeechGetter) override { note("voice"); }
    void withdraw() override { note("withdraw"); }
    void point(const PointStep& step, const ScreenRect&, int number,
               std::function<void(UserEvent)> resumed) override {
        note("point " + std::to_string(number) + " " + step.sign);
        resume = std::move(resumed);
    }
    // The event is noted first, then passed to a callback that is still pending. The exchange
    // empties resume before the call, so the same callback cannot run a second time from here, and
    // a finish with nothing pending leaves just its note.
    void finishPoint(UserEvent event) override {
        note(event == UserEvent::withdrawn ? "finish withdrawn" : "finish");
        if (auto pending = std::exchange(resume, nullptr))
            pending(event);
    }
    void ask(const std::string& question, const std::optional<std::vector<std::string>>&,
             std::function<void(std::optional<std::string>)> answer) override {
        note("ask " + question);
        answered = std::move(answer);
    }
    void explain(const std::string& text, const ScreenRect&, std::function<void()> finished) override {
        note("explain " + text);
        done = std::move(finished);
    }

private:
    // Text and thread id are stored together, so threads[i] names the thread on which calls[i]
    // ran.
    void note(std::string call) {
        calls.push_back(std::move(call));
        threads.push_back(std::this_thread::get_id());
    }
};

class GuiThreadPresenterTest : public testing::Test {
protected:
    // Runs the GUI thread until everything posted so far has run.
    void drain() {
        bool reached = false;
        // The marker is queued behind the earlier posts, so once it has run, they have run too.
        // Without this, a check that nothing was shown could pass simply because the queue had not
        // been worked through yet.
        queue->post([&] { reached = true; });
        ASSERT_TRUE(test::runEventsUntil([&] { return reached; }));
    }
    // Runs the GUI loop until at least this many calls have arrived and returns false if they do
    // not come in time. Callers compare the list afterwards, since more calls than asked for also
    // satisfy the wait.
    bool runUntilCalls(std::size_t count) {
        return test::runEventsUntil([&] { return view.calls.size() >= count; });
    }

    QCoreApplication& app = test::qtApp(); // before the queue's notifier
    RecordingView view;
    std::unique_ptr<GuiQueue> queue = std::make_unique<GuiQueue>();
    std::stop_source guide;
    // Declared last because its initializer uses queue, view and guide. Members are destroyed in
    // reverse order, so these three outlive the presenter.
    GuiThreadPresenter presenter{queue->poster(), view, guide.get_token()};
};

TEST_F(GuiThreadPresenterTest, CallsRunOnTheGuiThreadInOrderAndPointWaitsForTheGui) {
    std::optional<UserEvent> event;
    // The guide thread writes event, and the test reads it after join(), which orders the two
    // accesses without a lock.
    std::jthread guideThread([&] {
        presenter.thinking();
        presenter.voice(test::speechOf("sign"));
        event = presenter.point(test::pointAt("b1", "Open File"), {10, 20, 30, 40}, 1, guide.get_token(), {});
    });
    // The third call is the arrow. From there the guide thread is held inside point() until resume
    // is called below.
    ASSERT_TRUE(runUntilCalls(3));
    EXPECT_EQ(view.calls, (std::vector<std::string>{"thinking", "voice", "point 1 Open File"}));
    // The event loop runs on the test's own thread, so its id is the one expected for the view
    // calls, although the guide thread made the requests.
    for (const auto thread : view.threads)
        EXPECT_EQ(thread, std::this_thread::get_id());
    view.resume(UserEvent::clickedTarget);
    guideThread.join();
    EXPECT_EQ(event, UserEvent::clickedTarget);
}

TEST_F(GuiThreadPresenterTest, AStopEndsTheWaitAndAnAnswerAfterItIsKeptByNobody) {
    std::optional<UserEvent> event;
    std::jthread guideThread(
        [&] { event = presenter.point(test::pointAt("b1"), {}, 1, guide.get_token(), {}); });
    ASSERT_TRUE(runUntilCalls(1));
    guide.request_stop();
    // No events are processed between the stop and this join, so point() has to return because of
    // the stop itself. If it needed the GUI to answer, the join would hang.
    guideThread.join();
    EXPECT_EQ(event, UserEvent::stopped);
    // The view still holds the callback of a point() that has already returned. Calling it must be
    // harmless, so whatever the callback touches has to outlive that call and may not be on the
    // guide thread's stack.
    view.resume(UserEvent::clickedTarget);
}

TEST_F(GuiThreadPresenterTest, NothingPostedBeforeTheStopReachesTheGuiAfterIt) {
    // Joined before the event loop runs, so the three posts are still waiting in the queue when
    // the stop comes.
    std::jthread([&] {
        presenter.thinking();
        presenter.voice(test::speechOf("late"));
        presenter.withdraw();
    }).join();
    // Starts with a text so that an ask() that returned nothing can be told from one whose result
    // was never stored.
    std::optional<std::string> reply{"unset"};
    std::jthread asking([&] { reply = presenter.ask("Which one?", std::nullopt, guide.get_token()); });
    std::jthread explaining([&] { presenter.explain("Here", {}, guide.get_token()); });
    std::jthread pointing([&] { presenter.point(test::pointAt("b1"), {}, 1, guide.get_token(), {}); });
    // Each of the three threads may be before its post, or already waiting, when this happens. The
    // outcome has to be the same either way: the call returns and the view sees nothing.
    guide.request_stop();
    asking.join();
    explaining.join();
    pointing.join();
    // Works off whatever was queued before the stop. The empty list below therefore means that the
    // posts were held back from the view, not that they had yet to run.
    drain();
    EXPECT_EQ(view.calls, std::vector<std::string>{});
    EXPECT_EQ(reply, std::nullopt);
}

TEST_F(GuiThreadPresenterTest, AWithdrawalBeforeTheArrowShowsShowsNothing) {
    std::stop_source withdrawal;
    withdrawal.request_stop();
    // This call runs on the GUI thread with no event loop running beneath it. It must notice the
    // earlier withdrawal without waiting for an answer from the GUI, or the test would block here.
    EXPECT_EQ(presenter.point(test::pointAt("b1"), {}, 1, guide.get_token(), withdrawal.get_token()),
              UserEvent::withdrawn);
    drain();
    EXPECT_EQ(view.calls, std::vector<std::string>{});
}

TEST_F(GuiThreadPresenterTest, AWithdrawalDuringTheWaitTakesThatArrowDownOnly) {
    std::stop_source withdrawal;
    std::optional<UserEvent> first, second;
    std::jthread guideThread([&] {
        // The withdrawal token belongs to this call alone. The second call gets an empty token,
        // which can never report a stop, so the same withdrawal cannot reach it.
        first = presenter.point(test::pointAt("b1"), {}, 1, guide.get_token(), withdrawal.get_token());
        second = presenter.point(test::pointAt("b2", "Save"), {}, 2, guide.get_token(), {});
    });
    ASSERT_TRUE(runUntilCalls(1));
    withdrawal.request_stop();
    // Three calls are the first arrow, its finish and the second arrow. The order matters: a
    // finish that ran after the second arrow would take the new resume callback and end the wrong
    // step.
    ASSERT_TRUE(runUntilCalls(3));
    EXPECT_EQ(view.calls, (std::vector<std::string>{"point 1 Click it", "finish withdrawn", "point 2 Save"}));
    // finishPoint() emptied the first callback, so this one was stored by the second point().
    view.resume(UserEvent::pressedDone);
    guideThread.join();
    EXPECT_EQ(first, UserEvent::withdrawn);
    EXPECT_EQ(second, UserEvent::pressedDone);
}

TEST_F(GuiThreadPresenterTest, AskAndExplainReturnWhatTheGuiAnswers) {
    std::optional<std::string> reply;
    std::jthread guideThread([&] {
        presenter.explain("It is here", {1, 2, 3, 4}, guide.get_token());
        reply = presenter.ask("Which file?", std::vector<std::string>{"a", "b"}, guide.get_token());
    });
    ASSERT_TRUE(runUntilCalls(1));
    // Lets explain() return on the guide thread. Only then is ask() called, which is why the test
    // waits for a second call before it answers.
    view.done();
    ASSERT_TRUE(runUntilCalls(2));
    EXPECT_EQ(view.calls.back(), "ask Which file?");
    view.answered("b");
    guideThread.join();
    EXPECT_EQ(reply, "b");
}

TEST_F(GuiThreadPresenterTest, PostsAfterTheQueueIsGoneAreDropped) {
    std::jthread([&] { presenter.thinking(); }).join();
    // The queue goes while the post from thinking() is still in it, and the presenter keeps the
    // poster it was given.
    queue.reset();
    // The condition is never true, so the loop runs for the full 50 ms and gives a leftover event
    // time to show itself.
    test::runEventsUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(view.calls, std::vector<std::string>{});
}

// A whole guide through the presenter: two pointed steps clicked on the GUI thread, then done.
TEST_F(GuiThreadPresenterTest, AGuideRunsToItsEndThroughTheGui) {
    auto screen = std::make_shared<test::ScriptedScreenReader>(test::captureWith(
        {test::element("b1", "Open", {0, 0, 100, 50}), test::element("b2", "Save", {200, 0, 100, 50})}));
    auto api = std::make_shared<test::ScriptedStepAPI>();
    api->thenStep(DesktopStep::point(test::pointAt("b1", "Open")));
    api->thenStep(DesktopStep::point(test::pointAt("b2", "Save")));
    api->thenStep(DesktopStep::done("All saved"));
    // The presenter is a member of the fixture, so the shared pointer gets a deleter that does
    // nothing. An ordinary one would delete an object that was not made with new.
    auto shared = std::shared_ptr<GuidePresenter>(&presenter, [](GuidePresenter*) {});
    GuideLoop loop("key", std::nullopt, screen, api, shared, nullptr, std::nullopt);
    std::optional<Ending> ending;
    std::jthread guideThread([&] { ending = loop.run("save it", guide.get_token()); });
    // A pointed step makes three calls: thinking, voice and point. The first arrow is therefore up
    // after call 3 and the second after call 6.
    for (const std::size_t shownAt : {std::size_t(3), std::size_t(6)}) {
        ASSERT_TRUE(runUntilCalls(shownAt));
        ASSERT_TRUE(view.resume);
        // Emptied before the call, so that the check for a callback in the next round can be met
        // only by a new arrow.
        std::exchange(view.resume, nullptr)(UserEvent::clickedTarget);
    }
    guideThread.join();
    EXPECT_EQ(ending, Ending::done("All saved"));
    // The guide does not wait for the GUI after thinking() or voice(), so the last two calls may
    // still be queued when its thread ends. The final round has no arrow, which makes 3 + 3 + 2 =
    // 8 calls.
    drain();
    EXPECT_EQ(view.calls, (std::vector<std::string>{"thinking", "voice", "point 1 Open", "thinking", "voice",
                                                    "point 2 Save", "thinking", "voice"}));
}

} // namespace
} // namespace kestrio
