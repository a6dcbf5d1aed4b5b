#include "KestrioCore/GuideLoop.h"

#include "KestrioCore/Crypto.h"
#include "support/GuideFakes.h"
#include "support/Printers.h"
#include "support/RowName.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <barrier>
#include <regex>
#include <thread>

namespace kestrio {
namespace {

using test::captureWith;
using test::element;
using test::Gate;
using test::pointAt;
using test::speechOf;
using ::testing::ElementsAre;

// Boxes are left, top, width and height in capture coordinates, while the presenter gets screen
// coordinates at half that scale: this one becomes {50, 50, 25, 10}.
const Box saveBox{100, 100, 50, 20};
const Box exportBox{300, 100, 60, 20};
const Box pdfBox{500, 300, 40, 20};

// Step 1 points at Save and previews the Export control, which every capture holds.
const LookAhead exportAhead{"Export\u2026", "Choose Export"};
// The step the loop builds by itself from exportAhead: the look-ahead's text as the sign, a click
// expected, and the ref of the matching element, e2 in the default capture. It has no box and no
// look-ahead of its own, so equality with it tells the early arrow from a step sent by the
// service.
const PointStep earlyExport{"Choose Export", ExpectedAction{"click"}, "e2", std::nullopt, std::nullopt};

// The bytes of the text stand in for an audio file, so a test can tell by comparison which voice
// was played. It equals what speechOf gives for the same text.
std::optional<SpokenAudio> audioOf(const std::string& text) {
    return SpokenAudio::file(Bytes(text.begin(), text.end()));
}

// The fakes are public because the parameter rows hold scripts that take the fixture and set it up
// from outside the class.
class GuideLoopTest : public ::testing::Test {
public:
    std::shared_ptr<test::ScriptedScreenReader> screen = std::make_shared<test::ScriptedScreenReader>(
        captureWith({element("e1", "Save", saveBox), element("e2", "Export\u2026", exportBox),
                     element("e3", "PDF", pdfBox)}));
    std::shared_ptr<test::ScriptedStepAPI> api = std::make_shared<test::ScriptedStepAPI>();
    std::shared_ptr<test::ScriptedPresenter> presenter = std::make_shared<test::ScriptedPresenter>();
    std::shared_ptr<test::RecordingRecorder> recorder = std::make_shared<test::RecordingRecorder>();
    // Read when run() builds the loop, so a test has to set it before that call.
    std::optional<std::string> speechLanguage;
    std::stop_source stop;

    // Builds a new loop for each call and returns when the guide has ended, so the fakes can be
    // inspected right afterwards. Passing no service means the scripted one, and requests() reads
    // that one in either case.
    Ending run(std::shared_ptr<StepAPI> service = nullptr) {
        GuideLoop loop("key-1", "en-GB", screen, service ? service : api, presenter, recorder,
                       speechLanguage);
        return loop.run("Export as PDF", stop.get_token());
    }

    std::vector<DesktopStepRequest> requests() const { return api->requests(); }
    // Asks the scripted reader for another capture just to get its geometry. Call it after run(),
    // so that it does not mix with the captures the guide itself takes.
    ScreenRect rectOf(const Box& box) const { return screen->capture({})->geometry.screenRect(box); }
};

// ---- requests ----

struct FeatureRow : test::NamedRow {
    // Nothing means no speech is wanted: the request then names no speech language and lists no
    // speech features.
    std::optional<std::string> language;
    std::vector<std::string> features;
};

class GuideLoopFeatures : public GuideLoopTest, public ::testing::WithParamInterface<FeatureRow> {};

// The full content of a first request, checked field by field. The history is empty because no
// step has an outcome yet, and the features depend on whether a speech language is set.
TEST_P(GuideLoopFeatures, FirstRequestCarriesTheCaptureAndAnEmptyHistory) {
    speechLanguage = GetParam().language;
    api->thenStep(DesktopStep::done("Exported"));

    EXPECT_EQ(run(), Ending::done("Exported"));

    const auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    const DesktopStepRequest& request = sent[0];
    EXPECT_EQ(request.appKey, "key-1");
    EXPECT_EQ(request.goal, "Export as PDF");
    EXPECT_EQ(request.locale, "en-GB");
    EXPECT_EQ(request.app, (DesktopApp{"Editor", "org.example.editor", "1.0"}));
    EXPECT_EQ(request.window, (DesktopWindow{"Untitled", 2000, 1000}));
    EXPECT_EQ(request.screenshot, "/9j/2Q==");
    ASSERT_TRUE(request.elements);
    EXPECT_EQ(request.elements->size(), 3u);
    EXPECT_TRUE(request.history.empty());
    EXPECT_EQ(request.features, GetParam().features);
    EXPECT_EQ(request.speechLanguage, GetParam().language);
}

INSTANTIATE_TEST_SUITE_P(Rows, GuideLoopFeatures,
                         ::testing::Values(FeatureRow{"NoSpeech", std::nullopt, {"answer"}},
                                           FeatureRow{"Speech", "de", {"answer", "speech", "speech-stream"}}),
                         test::rowName);

// A capture with no elements leaves the field out of the request, which differs from sending an
// empty list.
TEST_F(GuideLoopTest, CaptureWithoutElementsSendsNoElements) {
    screen->thenCapture(captureWith({}));
    api->thenStep(DesktopStep::done("Exported"));
    run();
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_FALSE(requests()[0].elements.has_value());
}

// Two requests are made, one for the point and one for the ending, and both must carry the id the
// recorder was given at the start. The scripted point writes "shown" into the recorder's own order
// list, which places the moment of display among the recorder's calls. The final answer is
// recorded as step 2 but has no outcome.
TEST_F(GuideLoopTest, OneLowerCaseGuideIdInEveryRequestAndRecord) {
    api->thenStep(DesktopStep::point(pointAt("e1")));
    api->thenStep(DesktopStep::done("Exported"));
    presenter->thenPoint([this](test::PointCall&, std::stop_token, std::stop_token) {
        recorder->order.push_back("shown");
        return UserEvent::clickedTarget;
    });

    run();

    // The fixed 4 in the third group and the 8, 9, a or b opening the fourth mark a random UUID.
    // The character classes leave out capitals, so an upper-case id fails.
    EXPECT_TRUE(std::regex_match(
        recorder->guideId, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << recorder->guideId;
    for (const auto& request : requests())
        EXPECT_EQ(request.guideId, recorder->guideId);
    EXPECT_EQ(recorder->goal, "Export as PDF");
    // A step is recorded as soon as it is known, before it is shown.
    EXPECT_THAT(recorder->order, ElementsAre("began", "step 1", "shown", "outcome 1", "step 2", "ended"));
}

TEST_F(GuideLoopTest, ServiceWithoutSpeechStillGuides) {
    // Only next(): every answer comes from the interface's default, with no speech getters.
    struct NextOnly : StepAPI {
        // Taken from the front, one for each call to next(). The list must hold as many steps as
        // the guide requests, here two, because front() needs a step to be there.
        std::vector<DesktopStep> steps{DesktopStep::point(pointAt("e1")), DesktopStep::done("Exported")};
        DesktopStep next(const DesktopStepRequest&, std::stop_token) override {
            auto step = steps.front();
            steps.erase(steps.begin());
            return step;
        }
    };
    presenter->thenEvent(UserEvent::clickedTarget);

    EXPECT_EQ(run(std::make_shared<NextOnly>()), Ending::done("Exported"));
    // The closing step is given a voice as well as the pointed one, hence two entries. Both
    // getters are empty.
    ASSERT_EQ(presenter->voices().size(), 2u);
    for (const auto& voice : presenter->voices())
        EXPECT_FALSE(voice);
}

// ---- endings ----

struct EndingRow : test::NamedRow {
    // Queues what the screen, the service and the presenter will do, and runs before the loop
    // starts.
    std::function<void(GuideLoopTest&)> script;
    Ending ending;
    // The number of service calls shows how far the guide got: 0 when the capture already failed,
    // 1 when the first answer or the reaction to it ended the guide.
    int requests;
    int points;
};

class GuideLoopEnding : public GuideLoopTest, public ::testing::WithParamInterface<EndingRow> {};

// Besides the ending returned, the recorder must get that same ending exactly once, even when the
// guide fails before its first request.
TEST_P(GuideLoopEnding, EndsAsTheSituationSays) {
    GetParam().script(*this);

    const Ending ending = run();

    EXPECT_EQ(ending, GetParam().ending);
    EXPECT_EQ(static_cast<int>(requests().size()), GetParam().requests);
    EXPECT_EQ(static_cast<int>(presenter->points().size()), GetParam().points);
    EXPECT_THAT(recorder->endings, ElementsAre(ending));
}

// Wraps a service failure in the ending it leads to. It has to be defined ahead of the rows, which
// call it while they are being built.
const auto apiFailed = [](ApiFailure failure) {
    return Ending::failed(GuideFailure::api(std::move(failure)));
};

// An unknown ref is judged by the kind of step. A point at e9, which is not among e1 to e3, cannot
// be shown and counts as a bad answer, while an answer naming e9 still ends as answered because
// its text stands alone. A service error that is not an ApiFailure ends as a network failure.
INSTANTIATE_TEST_SUITE_P(
    Rows, GuideLoopEnding,
    ::testing::Values(
        EndingRow{"BlockedApp", [](GuideLoopTest& fx) { fx.screen->thenBlocked(); },
                  Ending::failed(GuideFailure::blockedApp()), 0, 0},
        EndingRow{"ScreenUnreadable", [](GuideLoopTest& fx) { fx.screen->thenFailure(); },
                  Ending::failed(GuideFailure::screenUnreadable()), 0, 0},
        EndingRow{"AppNeedsRestart",
                  [](GuideLoopTest& fx) {
                      fx.screen->then([](std::stop_token) -> std::optional<Capture> {
                          // Thrown out of the capture itself. The name has to survive into the
                          // ending, so it is compared there too.
                          throw AppNeedsRestart("Qt Linguist");
                      });
                  },
                  Ending::failed(GuideFailure::appNeedsRestart("Qt Linguist")), 0, 0},
        EndingRow{"ServiceRefused",
                  [](GuideLoopTest& fx) { fx.api->thenFailure(ApiFailure::refused(402, "out_of_credits")); },
                  apiFailed(ApiFailure::refused(402, "out_of_credits")), 1, 0},
        EndingRow{"ServiceBadAnswer", [](GuideLoopTest& fx) { fx.api->thenFailure(ApiFailure::badAnswer()); },
                  apiFailed(ApiFailure::badAnswer()), 1, 0},
        EndingRow{"OtherServiceError", [](GuideLoopTest& fx) { fx.api->thenError(); },
                  apiFailed(ApiFailure::network()), 1, 0},
        EndingRow{"PointAtUnknownRef",
                  [](GuideLoopTest& fx) { fx.api->thenStep(DesktopStep::point(pointAt("e9"))); },
                  apiFailed(ApiFailure::badAnswer()), 1, 0},
        EndingRow{"Done", [](GuideLoopTest& fx) { fx.api->thenStep(DesktopStep::done("All set")); },
                  Ending::done("All set"), 1, 0},
        EndingRow{"GaveUp",
                  [](GuideLoopTest& fx) {
                      fx.api->thenStep(DesktopStep::giveUp("no_export", "This app can't do that."));
                  },
                  Ending::gaveUp("This app can't do that."), 1, 0},
        EndingRow{
            "AnswerWithoutTarget",
            [](GuideLoopTest& fx) { fx.api->thenStep(DesktopStep::answer("It's in the File menu.", "e9")); },
            Ending::answered("It's in the File menu."), 1, 0},
        EndingRow{"StoppedAtPointer",
                  [](GuideLoopTest& fx) {
                      fx.api->thenStep(DesktopStep::point(pointAt("e1")));
                      fx.presenter->thenEvent(UserEvent::stopped);
                  },
                  Ending::cancelled(), 1, 1},
        EndingRow{
            "QuestionClosed",
            [](GuideLoopTest& fx) {
                fx.api->thenStep(DesktopStep::ask("Which format?", std::vector<std::string>{"PDF", "PNG"}));
                // No answer means the question was closed, which cancels the guide instead of
                // going into the history.
                fx.presenter->thenAsk(std::nullopt);
            },
            Ending::cancelled(), 1, 0}),
    test::rowName);

// The step carries both a ref, e1 at saveBox, and a box of its own, exportBox. The explanation and
// the record must both use the box.
TEST_F(GuideLoopTest, AnswerWithTargetIsExplainedThere) {
    api->thenStep(DesktopStep::answer("Export lives here.", "e1", exportBox));

    EXPECT_EQ(run(), Ending::answered("Export lives here."));
    ASSERT_EQ(presenter->explains().size(), 1u);
    EXPECT_EQ(presenter->explains()[0].text, "Export lives here.");
    EXPECT_EQ(presenter->explains()[0].rect, rectOf(exportBox)); // `at` wins over `ref`
    ASSERT_EQ(recorder->steps.size(), 1u);
    EXPECT_EQ(recorder->steps[0].box, exportBox);
}

// Two elements share the ref e1. The first in capture order is taken, so both the arrow and the
// record are at saveBox and not at pdfBox.
TEST_F(GuideLoopTest, PointByRefUsesTheFirstElementWithIt) {
    screen->thenCapture(captureWith({element("e1", "Save", saveBox), element("e1", "Again", pdfBox)}));
    api->thenStep(DesktopStep::point(pointAt("e1")));
    presenter->thenEvent(UserEvent::stopped);

    run();

    ASSERT_EQ(presenter->points().size(), 1u);
    EXPECT_EQ(presenter->points()[0].rect, (ScreenRect{50, 50, 25, 10}));
    EXPECT_EQ(presenter->points()[0].number, 1);
    EXPECT_EQ(recorder->steps[0].box, saveBox);
}

// ---- outcomes and history ----

struct OutcomeRow : test::NamedRow {
    UserEvent event;
    DesktopOutcome outcome;
    // How often the loop waits for the screen to settle after the event. A wrong target gives 0;
    // the other events here give 1.
    int settles;
};

class GuideLoopOutcome : public GuideLoopTest, public ::testing::WithParamInterface<OutcomeRow> {};

// The step has a look-ahead, but none of these events is a click on the target, so no early arrow
// follows and the second request is an ordinary one.
TEST_P(GuideLoopOutcome, EventBecomesTheNextRequestsHistory) {
    const PointStep point = pointAt("e1", "Click Save", "click", exportAhead);
    api->thenStep(DesktopStep::point(point));
    api->thenStep(DesktopStep::done("Saved"));
    presenter->thenEvent(GetParam().event);

    EXPECT_EQ(run(), Ending::done("Saved"));

    ASSERT_EQ(requests().size(), 2u);
    // The history holds the step without its look-ahead, so the expected entry is a copy with that
    // part cleared.
    PointStep sent = point;
    sent.next = std::nullopt;
    EXPECT_THAT(
        requests()[1].history,
        ElementsAre(DesktopHistoryEntry{DesktopStep::point(sent), GetParam().outcome, "Editor", "Untitled"}));
    // The outcome is filed under the step's number, which counts from 1.
    EXPECT_THAT(recorder->outcomes, ElementsAre(std::pair{1, GetParam().outcome}));
    EXPECT_EQ(screen->settles(), GetParam().settles);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GuideLoopOutcome,
    ::testing::Values(OutcomeRow{"PressedDone", UserEvent::pressedDone, DesktopOutcome::done(), 1},
                      OutcomeRow{"ClickedElsewhere", UserEvent::clickedElsewhere,
                                 DesktopOutcome::otherAction(), 1},
                      OutcomeRow{"Withdrawn", UserEvent::withdrawn, DesktopOutcome::otherAction(), 1},
                      OutcomeRow{"WrongTarget", UserEvent::wrongTarget, DesktopOutcome::wrongTarget(), 0}),
    test::rowName);

// The chosen text itself is the outcome sent back to the service. Answering a question causes no
// wait for the screen to settle.
TEST_F(GuideLoopTest, AskedQuestionIsAnsweredInHistory) {
    api->thenStep(DesktopStep::ask("Which format?", std::vector<std::string>{"PDF", "PNG"}));
    api->thenStep(DesktopStep::done("Exported"));
    presenter->thenAsk("PDF");

    EXPECT_EQ(run(), Ending::done("Exported"));
    ASSERT_EQ(presenter->asks().size(), 1u);
    EXPECT_EQ(presenter->asks()[0].choices, (std::vector<std::string>{"PDF", "PNG"}));
    EXPECT_EQ(requests()[1].history[0].outcome, DesktopOutcome::answered("PDF"));
    EXPECT_EQ(screen->settles(), 0);
}

// The first step expects typing, so a click on its target must not start the race even though it
// carries a look-ahead. The second arrow is therefore the service's own step, and all three steps
// cost a request each.
TEST_F(GuideLoopTest, ClickWithoutClickExpectationStartsNoLookAhead) {
    api->thenStep(DesktopStep::point(pointAt("e1", "Type a name", "type", exportAhead)));
    api->thenStep(DesktopStep::point(pointAt("e3", "Pick PDF")));
    api->thenStep(DesktopStep::done("Exported"));
    presenter->thenEvent(UserEvent::clickedTarget);
    presenter->thenEvent(UserEvent::clickedTarget);

    EXPECT_EQ(run(), Ending::done("Exported"));
    ASSERT_EQ(presenter->points().size(), 2u);
    EXPECT_EQ(presenter->points()[1].step, pointAt("e3", "Pick PDF"));
    EXPECT_EQ(requests().size(), 3u);
}

struct Reaction {
    std::optional<UserEvent> event; // a point step with this reaction, else a question answered
};

struct WrongRow : test::NamedRow {
    std::vector<Reaction> reactions;
    Ending ending;
};

class GuideLoopWrongTargets : public GuideLoopTest, public ::testing::WithParamInterface<WrongRow> {};

// The count of wrong targets goes back to zero after a step that was done, but a question in
// between leaves it as it was. So wrong, done, wrong goes on to the final step, while wrong,
// question, wrong fails.
TEST_P(GuideLoopWrongTargets, TwoWrongTargetsInARowFail) {
    for (const auto& reaction : GetParam().reactions) {
        if (reaction.event) {
            api->thenStep(DesktopStep::point(pointAt("e1")));
            presenter->thenEvent(*reaction.event);
        } else {
            api->thenStep(DesktopStep::ask("Which one?"));
            presenter->thenAsk("The blue one");
        }
    }
    // Queued for each row. When the guide fails on the second wrong target, this answer stays
    // unused.
    api->thenStep(DesktopStep::done("Done"));

    EXPECT_EQ(run(), GetParam().ending);
}

const Reaction wrong{UserEvent::wrongTarget};
const Reaction pressed{UserEvent::pressedDone};
// With no event the reaction stands for a question, which the test answers.
const Reaction question{};

INSTANTIATE_TEST_SUITE_P(
    Rows, GuideLoopWrongTargets,
    ::testing::Values(
        WrongRow{"WrongDoneWrong", {wrong, pressed, wrong}, Ending::done("Done")},
        WrongRow{"WrongWrong", {wrong, wrong}, Ending::failed(GuideFailure::wrongTwice())},
        WrongRow{"WrongQuestionWrong", {wrong, question, wrong}, Ending::failed(GuideFailure::wrongTwice())}),
    test::rowName);

// A guide that keeps getting steps done is ended by the limit alone. The 25th request carries the
// 24 outcomes before it, and the 25th outcome is still recorded before the guide fails, without a
// 26th request.
TEST_F(GuideLoopTest, StepLimitEndsAfterTheTwentyFifthOutcome) {
    for (int i = 0; i < Limits::maxSteps; ++i) {
        api->thenStep(DesktopStep::point(pointAt("e1")));
        presenter->thenEvent(UserEvent::pressedDone);
    }

    EXPECT_EQ(run(), Ending::failed(GuideFailure::stepLimit()));
    EXPECT_EQ(requests().size(), 25u);
    EXPECT_EQ(requests().back().history.size(), 24u);
    EXPECT_EQ(recorder->steps.size(), 25u);
    EXPECT_EQ(recorder->outcomes.size(), 25u);
    EXPECT_EQ(recorder->steps.back().number, 25);
    EXPECT_EQ(presenter->points().back().number, 25);
}

// The fixture lets go of the presenter while the first point is being shown. The outcome of that
// step is still recorded, but the next step ends the guide before taking a capture or making a
// request. This works only if the loop keeps no lasting hold on the presenter.
TEST_F(GuideLoopTest, PresenterReleasedMidGuideEndsAtTheNextStepStart) {
    api->thenStep(DesktopStep::point(pointAt("e1")));
    presenter->thenPoint([this](test::PointCall&, std::stop_token, std::stop_token) {
        presenter.reset();
        return UserEvent::clickedTarget;
    });
    auto keep = recorder;

    EXPECT_EQ(run(), Ending::cancelled());
    EXPECT_EQ(requests().size(), 1u);
    EXPECT_EQ(screen->captures(), 1);
    EXPECT_EQ(keep->outcomes.size(), 1u);
}

// ---- cancellation ----

struct CancelRow : test::NamedRow {
    std::function<void(GuideLoopTest&)> script;
};

class GuideLoopCancel : public GuideLoopTest, public ::testing::WithParamInterface<CancelRow> {};

// Wherever the stop falls, the ending is cancelled and is recorded once. The rows ask for the stop
// at different moments of the guide.
TEST_P(GuideLoopCancel, StopEndsTheGuideCancelled) {
    GetParam().script(*this);
    EXPECT_EQ(run(), Ending::cancelled());
    EXPECT_THAT(recorder->endings, ElementsAre(Ending::cancelled()));
}

// Requests the stop from inside the scripted call, then behaves as a cancelled call does.
std::function<void(GuideLoopTest&)> stopWhileAsking(std::function<StepAnswer()> then) {
    // The outer function copies the reaction because it runs long after this call has returned.
    // The fixture is held by reference, as it outlives the guide.
    return [then](GuideLoopTest& fx) {
        fx.api->then([&fx, then](const DesktopStepRequest&, std::stop_token) {
            fx.stop.request_stop();
            return then();
        });
    };
}

// A stop outranks whatever the interrupted call brings back: a network failure after it does not
// end the guide as failed, and a finished step after it does not end it as done.
INSTANTIATE_TEST_SUITE_P(
    Rows, GuideLoopCancel,
    ::testing::Values(
        CancelRow{"BeforeTheFirstStep", [](GuideLoopTest& fx) { fx.stop.request_stop(); }},
        CancelRow{"DuringCapture",
                  [](GuideLoopTest& fx) {
                      fx.screen->then([&fx](std::stop_token stop) -> std::optional<Capture> {
                          fx.stop.request_stop();
                          // Throws only if the token handed to the capture follows the fixture's
                          // stop source, so the row also checks that the loop passes the stop on.
                          throwIfStopped(stop);
                          return std::nullopt;
                      });
                  }},
        CancelRow{"ServiceCancelled", stopWhileAsking([]() -> StepAnswer { throw Cancelled{}; })},
        CancelRow{"ServiceFailedAfterStop",
                  stopWhileAsking([]() -> StepAnswer { throw ApiFailure::network(); })},
        CancelRow{"AfterTheStepIsKnown",
                  stopWhileAsking([] { return StepAnswer{DesktopStep::done("Exported")}; })},
        CancelRow{"WhileExplaining",
                  [](GuideLoopTest& fx) {
                      fx.api->thenStep(DesktopStep::answer("Here.", "e1"));
                      fx.presenter->onExplain = [&fx] { fx.stop.request_stop(); };
                  }},
        CancelRow{"BeforeAnAnswerWithoutTarget",
                  [](GuideLoopTest& fx) {
                      fx.api->thenStep(DesktopStep::answer("Use File, Export."));
                      // The hook runs when the step is recorded, so the stop lands between
                      // recording the answer and ending the guide with it.
                      fx.recorder->onStep = [&fx](int) { fx.stop.request_stop(); };
                  }},
        CancelRow{"AtAPointer",
                  [](GuideLoopTest& fx) {
                      fx.api->thenStep(DesktopStep::point(pointAt("e1")));
                      fx.presenter->thenPoint([&fx](test::PointCall&, std::stop_token stop, std::stop_token) {
                          fx.stop.request_stop();
                          // The event depends on the token, so a stop that did not reach the
                          // presenter would come back as an ordinary click.
                          return stop.stop_requested() ? UserEvent::stopped : UserEvent::clickedTarget;
                      });
                  }},
        CancelRow{"AfterASettledStep",
                  [](GuideLoopTest& fx) {
                      fx.api->thenStep(DesktopStep::point(pointAt("e1")));
                      fx.presenter->thenPoint([&fx](test::PointCall&, std::stop_token, std::stop_token) {
                          // Set from inside the point so that the first step's own thinking phase
                          // does not trigger it. From here on, thinking again would mean that
                          // another step had begun.
                          fx.presenter->onThinking = [] { ADD_FAILURE() << "a step started after the stop"; };
                          fx.recorder->onStep = nullptr;
                          fx.stop.request_stop();
                          return UserEvent::pressedDone;
                      });
                  }}),
    test::rowName);

// The answer arrives after the stop, so it must be dropped before the recorder hears of it. The
// helper only returns a script, which is applied to this fixture at once.
TEST_F(GuideLoopTest, StopAfterTheStepIsKnownRecordsNoStep) {
    stopWhileAsking([] { return StepAnswer{DesktopStep::done("Exported")}; })(*this);
    run();
    EXPECT_TRUE(recorder->steps.empty());
}

// ---- the look-ahead race ----

class GuideLoopAhead : public GuideLoopTest {
protected:
    // Step 1: Save, clicked, with a look-ahead to Export (and its voice when given).
    void clickSaveFirst(SpeechGetter aheadVoice = {}) {
        // The first voice belongs to this step and the second to its look-ahead. An empty second
        // getter means the service sent no voice for the early arrow.
        api->thenStep(DesktopStep::point(pointAt("e1", "Click Save", "click", exportAhead)), speechOf("save"),
                      aheadVoice);
        // A click on the target of a step that expects a click is what starts the race.
        presenter->thenEvent(UserEvent::clickedTarget);
    }
    // The voice handed over with the second presentation, which is the early arrow when a race was
    // started. at() throws if nothing was presented after step 1.
    SpeechGetter earlyVoice() const { return presenter->voices().at(1); }
};

// The early arrow is clicked while the second request is still waiting. That request is stopped,
// the early step counts as done, and a third request carries both outcomes.
TEST_F(GuideLoopAhead, ClickBeforeTheServiceAnswersKeepsTheEarlyStep) {
    clickSaveFirst();
    // This call returns no step. It waits until the loop stops it, so the click is certain to come
    // first.
    api->thenWaitForStop();
    presenter->thenPoint([this](test::PointCall&, std::stop_token, std::stop_token) {
        recorder->order.push_back("early arrow clicked");
        return UserEvent::clickedTarget;
    });
    api->thenStep(DesktopStep::done("Exported"));

    EXPECT_EQ(run(), Ending::done("Exported"));

    ASSERT_EQ(presenter->points().size(), 2u);
    EXPECT_EQ(presenter->points()[1].step, earlyExport);
    EXPECT_EQ(presenter->points()[1].number, 2);
    EXPECT_EQ(presenter->points()[1].rect, rectOf(exportBox));
    EXPECT_EQ(api->cancelledCalls(), 1);
    ASSERT_EQ(requests().size(), 3u);
    ASSERT_EQ(requests()[1].history.size(), 1u);
    EXPECT_EQ(requests()[2].history[0], requests()[1].history[0]);
    EXPECT_EQ(requests()[2].history[1], (DesktopHistoryEntry{DesktopStep::point(earlyExport),
                                                             DesktopOutcome::done(), "Editor", "Untitled"}));
    ASSERT_EQ(recorder->steps.size(), 3u);
    EXPECT_EQ(recorder->steps[1].step, DesktopStep::point(earlyExport));
    EXPECT_EQ(recorder->steps[1].box, exportBox);
    // The early step is recorded only after its click, because until then a different answer could
    // still have replaced it.
    EXPECT_THAT(recorder->order, ElementsAre("began", "step 1", "outcome 1", "early arrow clicked", "step 2",
                                             "outcome 2", "step 3", "ended"));
    // A voice whose request was dropped yields silence, which is a different value from having no
    // audio at all.
    EXPECT_EQ(hear(earlyVoice()), SpokenAudio::silent());
}

// The service also points at e2, so the arrow on screen stays and takes over the answer's voice
// and look-ahead. That look-ahead starts a second race, won by the click. Four requests result:
// Save, the confirmed Export, the stopped one during PDF, and the end.
TEST_F(GuideLoopAhead, ConfirmedArrowSpeaksTheAnswerAndChainsItsLookAhead) {
    const LookAhead pdfAhead{"PDF", "Click PDF"};
    clickSaveFirst();
    api->thenStep(DesktopStep::point(pointAt("e2", "Choose Export from the menu", "click", pdfAhead)),
                  speechOf("confirmed"), speechOf("pdf"));
    // The click waits until the speech has been heard, so the answer has certainly arrived before
    // the arrow is clicked.
    presenter->thenEventAfterSpeech(UserEvent::clickedTarget);
    api->thenWaitForStop();
    presenter->thenEventAfterSpeech(UserEvent::clickedTarget);
    api->thenStep(DesktopStep::done("Exported"));

    EXPECT_EQ(run(), Ending::done("Exported"));

    const auto points = presenter->points();
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[1].step, earlyExport); // the service's own sign is never shown
    EXPECT_EQ(points[2].step,
              (PointStep{"Click PDF", ExpectedAction{"click"}, "e3", std::nullopt, std::nullopt}));
    EXPECT_EQ(points[2].number, 3);
    EXPECT_THAT(presenter->heard(), ElementsAre(audioOf("confirmed"), audioOf("pdf")));

    // The record shows the early step with the look-ahead gained from the answer, while the
    // history sent to the service leaves the look-ahead out.
    PointStep confirmed = earlyExport;
    confirmed.next = pdfAhead;
    EXPECT_EQ(recorder->steps[1].step, DesktopStep::point(confirmed));
    EXPECT_EQ(requests()[3].history[1].step, DesktopStep::point(earlyExport));
    EXPECT_EQ(api->cancelledCalls(), 1);
}

// The answer points at e3 and not at the early arrow's e2, so the early arrow is withdrawn and the
// real step takes its place as number 2. The withdrawn arrow leaves no trace in the history or the
// record.
TEST_F(GuideLoopAhead, DifferentAnswerReplacesTheEarlyArrowWithTheSameNumber) {
    const PointStep real = pointAt("e3", "Pick PDF first");
    clickSaveFirst();
    api->thenStep(DesktopStep::point(real), speechOf("real"));
    // Holds the early arrow until the loop takes it back. The event queued after it is then the
    // reaction to the real step.
    presenter->thenWaitForWithdrawal();
    presenter->thenEvent(UserEvent::pressedDone);
    api->thenStep(DesktopStep::done("Exported"));

    EXPECT_EQ(run(), Ending::done("Exported"));

    const auto points = presenter->points();
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[2].step, real);
    EXPECT_EQ(points[2].number, 2);
    EXPECT_TRUE(points[2].shown);
    EXPECT_EQ(hear(points[2].voice), audioOf("real"));
    EXPECT_EQ(hear(earlyVoice()), SpokenAudio::silent());
    EXPECT_THAT(requests()[2].history,
                ElementsAre(::testing::_, DesktopHistoryEntry{DesktopStep::point(real),
                                                              DesktopOutcome::done(), "Editor", "Untitled"}));
    ASSERT_EQ(recorder->steps.size(), 3u);
    EXPECT_EQ(recorder->steps[1].step, DesktopStep::point(real));
    EXPECT_EQ(screen->settles(), 2); // the withdrawal itself yields no outcome
}

struct ConfirmedVoiceRow : test::NamedRow {
    SpeechGetter aheadVoice;
    std::optional<SpokenAudio> heard;
};

class GuideLoopConfirmedVoice : public GuideLoopAhead,
                                public ::testing::WithParamInterface<ConfirmedVoiceRow> {};

// A voice sent along with the look-ahead is preferred to the one in the confirming answer. If its
// getter yields no audio, the confirming answer's voice is played instead.
TEST_P(GuideLoopConfirmedVoice, LookAheadVoiceComesFirstWhenItHasAudio) {
    clickSaveFirst(GetParam().aheadVoice);
    api->thenStep(DesktopStep::point(pointAt("e2", "Choose Export")), speechOf("confirmed"));
    presenter->thenEventAfterSpeech(UserEvent::clickedTarget);
    api->thenStep(DesktopStep::done("Exported"));

    EXPECT_EQ(run(), Ending::done("Exported"));
    EXPECT_EQ(presenter->points().at(1).step, earlyExport);
    EXPECT_THAT(presenter->heard(), ElementsAre(GetParam().heard));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GuideLoopConfirmedVoice,
    ::testing::Values(ConfirmedVoiceRow{"LookAheadVoice", speechOf("ahead"), audioOf("ahead")},
                      ConfirmedVoiceRow{"LookAheadVoiceWithoutAudio",
                                        [] { return std::optional<SpokenAudio>(); }, audioOf("confirmed")}),
    test::rowName);

struct FailingRaceRow : test::NamedRow {
    SpeechGetter aheadVoice;
    // Nothing when neither the look-ahead nor the failed request had a voice to give.
    std::optional<SpokenAudio> heard;
};

class GuideLoopFailingRace : public GuideLoopAhead, public ::testing::WithParamInterface<FailingRaceRow> {};

// A failure during the race does not end the guide as it would elsewhere. The early arrow stays,
// its click becomes the second outcome in the history, and the third request goes on from there.
TEST_P(GuideLoopFailingRace, ServiceFailureKeepsTheEarlyArrow) {
    clickSaveFirst(GetParam().aheadVoice);
    api->thenFailure(ApiFailure::network());
    presenter->thenEventAfterSpeech(UserEvent::clickedTarget);
    api->thenStep(DesktopStep::done("Exported"));

    EXPECT_EQ(run(), Ending::done("Exported"));
    EXPECT_EQ(presenter->points().at(1).step, earlyExport);
    EXPECT_THAT(presenter->heard(), ElementsAre(GetParam().heard));
    EXPECT_EQ(requests()[2].history[1].step, DesktopStep::point(earlyExport));
}

INSTANTIATE_TEST_SUITE_P(Rows, GuideLoopFailingRace,
                         ::testing::Values(FailingRaceRow{"SystemVoice", {}, std::nullopt},
                                           FailingRaceRow{"LookAheadVoice", speechOf("ahead"),
                                                          audioOf("ahead")}),
                         test::rowName);

struct MatchRow : test::NamedRow {
    // What the screen holds in both looks after the click.
    std::vector<DesktopElement> elements;
};

class GuideLoopNoMatch : public GuideLoopAhead, public ::testing::WithParamInterface<MatchRow> {};

// After the click the loop looks twice, once after a brief settle and once after a full one, and
// asks the service without an early arrow when neither look finds a single usable match. The first
// queued capture serves step 1 and the next two serve the looks.
TEST_P(GuideLoopNoMatch, LookAheadNotFoundOnceAsksTheService) {
    clickSaveFirst();
    screen->thenCapture(captureWith({element("e1", "Save", saveBox)}));
    screen->thenCapture(captureWith(GetParam().elements));
    // The title differs in the second look alone, so the request reveals which capture it was
    // built from.
    screen->thenCapture(captureWith(GetParam().elements, "Editor", "After a second look"));
    api->thenStep(DesktopStep::done("Exported"));

    EXPECT_EQ(run(), Ending::done("Exported"));
    EXPECT_EQ(presenter->points().size(), 1u);
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(requests()[1].window.title, "After a second look") << "the service sees the settled screen";
    EXPECT_THAT(screen->settleWaits(), ElementsAre(SettleWait::brief, SettleWait::full));
}

// A click that opens something slow (a dialog): the brief settle ends before the control is
// there, and the full one finds it in time for the early arrow.
TEST_F(GuideLoopAhead, LookAheadFoundOnTheSecondLookIsShownEarly) {
    clickSaveFirst();
    // One capture for step 1 and one for the brief look, both without Export. The full look then
    // gets the default capture, which has it.
    screen->thenCapture(captureWith({element("e1", "Save", saveBox)}));
    screen->thenCapture(captureWith({element("e1", "Save", saveBox)}));
    api->thenWaitForStop();
    presenter->thenEvent(UserEvent::pressedDone);
    api->thenStep(DesktopStep::done("Exported"));

    EXPECT_EQ(run(), Ending::done("Exported"));
    ASSERT_EQ(presenter->points().size(), 2u);
    EXPECT_EQ(presenter->points()[1].step, earlyExport);
    // Step 1, the two looks after its click, and the final step. The last full settle in the list
    // below follows the early step, which has no look-ahead and so needs no brief one.
    EXPECT_EQ(screen->captures(), 4);
    EXPECT_THAT(screen->settleWaits(), ElementsAre(SettleWait::brief, SettleWait::full, SettleWait::full));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GuideLoopNoMatch,
    ::testing::Values(
        MatchRow{"None", {element("e1", "Save", saveBox)}},
        MatchRow{"Two", {element("e1", "Export", saveBox), element("e2", "EXPORT...", exportBox)}},
        MatchRow{"OnlyDisabled", {element("e2", "Export", exportBox, ElementState{.disabled = true})}}),
    test::rowName);

// The person's click and a replacing answer arriving together: one of them wins, and the other
// leaves nothing behind that could swallow or disturb the next step.
TEST_F(GuideLoopAhead, CrossingClickAndReplacementHaveExactlyOneWinner) {
    const PointStep real = pointAt("e3", "Pick PDF first");
    const PointStep after = pointAt("e1", "Save it");
    int userWins = 0;
    int modelWins = 0;
    for (int round = 0; round < 300; ++round) {
        // New fakes for each round, because the queues and the lists of what happened would
        // otherwise carry over. The stop source can stay, as it is not used here.
        screen = std::make_shared<test::ScriptedScreenReader>(
            captureWith({element("e1", "Save", saveBox), element("e2", "Export\u2026", exportBox),
                         element("e3", "PDF", pdfBox)}));
        api = std::make_shared<test::ScriptedStepAPI>();
        presenter = std::make_shared<test::ScriptedPresenter>();
        recorder = std::make_shared<test::RecordingRecorder>();

        // Releases the service's answer and the person's click at the same moment. It needs both
        // sides to arrive, so the service call has to run while the arrow is being shown. The
        // scripts hold it by reference, which works because run() finishes within the round.
        std::barrier together(2);
        clickSaveFirst();
        api->then([&](const DesktopStepRequest&, std::stop_token) {
            together.arrive_and_wait();
            // Varies which side reaches the decision first; not a wait for anything.
            for (int i = 0; i < round % 40; ++i)
                std::this_thread::yield();
            return StepAnswer{DesktopStep::point(real), speechOf("real")};
        });
        presenter->thenPoint([&](test::PointCall&, std::stop_token, std::stop_token) {
            together.arrive_and_wait();
            return UserEvent::clickedTarget;
        });
        // Whoever wins, a pointed step follows, which a leftover withdrawal would swallow.
        presenter->thenEvent(UserEvent::pressedDone);
        // The second of these is used only when the answer wins: the real step takes the first and
        // the step after it takes this one. When the click wins, it is left over.
        presenter->thenEvent(UserEvent::pressedDone);
        api->thenStep(DesktopStep::point(after));
        api->thenStep(DesktopStep::done("Exported"));

        ASSERT_EQ(run(), Ending::done("Exported")) << "round " << round;
        const auto points = presenter->points();
        const auto history = requests().back().history;
        ASSERT_EQ(history.size(), 3u) << "round " << round;
        // Three points mean the click won: Save, the early arrow and the step after. With four,
        // the answer won and the real step came between those last two. The history has three
        // entries either way.
        if (points.size() == 3) {
            ++userWins;
            EXPECT_EQ(history[1].step, DesktopStep::point(earlyExport)) << "round " << round;
        } else {
            ++modelWins;
            ASSERT_EQ(points.size(), 4u) << "round " << round;
            EXPECT_EQ(points[2].step, real);
            EXPECT_EQ(history[1], (DesktopHistoryEntry{DesktopStep::point(real), DesktopOutcome::done(),
                                                       "Editor", "Untitled"}));
        }
        for (const auto& point : points)
            EXPECT_TRUE(point.shown) << "round " << round << ": step " << point.number << " was swallowed";
        EXPECT_EQ(points.back().step, after) << "round " << round;
        EXPECT_EQ(history[2], (DesktopHistoryEntry{DesktopStep::point(after), DesktopOutcome::done(),
                                                   "Editor", "Untitled"}))
            << "round " << round;
        // Save, the winner of the race, the step after it and the ending. The loser is not
        // recorded, so the count is the same whoever wins.
        EXPECT_EQ(recorder->steps.size(), 4u) << "round " << round;
        EXPECT_EQ(hear(earlyVoice()), SpokenAudio::silent());
    }
    // Reported and not checked, because how the rounds split depends on thread scheduling.
    RecordProperty("userWins", userWins);
    RecordProperty("modelWins", modelWins);
}

// The stop has to reach the service call still running in the background as well as the arrow on
// screen. The early step was neither clicked nor confirmed, so Save stays the one step recorded.
TEST_F(GuideLoopAhead, StopDuringTheRaceStopsTheServiceCall) {
    clickSaveFirst();
    api->thenWaitForStop();
    presenter->thenPoint([this](test::PointCall&, std::stop_token stop, std::stop_token) {
        // The parameter hides the fixture's member of the same name: this-> reaches the source
        // that asks for the stop, and the next line reads the token that the loop handed over.
        this->stop.request_stop();
        return stop.stop_requested() ? UserEvent::stopped : UserEvent::clickedTarget;
    });

    EXPECT_EQ(run(), Ending::cancelled());
    EXPECT_EQ(api->cancelledCalls(), 1);
    EXPECT_TRUE(recorder->steps.size() == 1u);
    EXPECT_EQ(hear(earlyVoice()), SpokenAudio::silent());
}

} // namespace
} // namespace kestrio
