#pragma once
// Scripted stand-ins for the guide engine's four interfaces. Each records what it was asked and
// answers from a script; the script steps may block on a Gate so tests can order threads
// without sleeping.

#include "KestrioCore/GuideContracts.h"
#include "support/Gate.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kestrio::test {

DesktopElement element(std::string ref, std::string name, Box box, std::optional<ElementState> state = {});
// A capture of a 1000 × 500 point area in a 2000 × 1000 pixel image.
Capture captureWith(std::vector<DesktopElement> elements, std::string app = "Editor",
                    std::string window = "Untitled");
PointStep pointAt(std::string ref, std::string sign = "Click it", std::string type = "click",
                  std::optional<LookAhead> next = {});
SpeechGetter speechOf(std::string bytes);

class ScriptedScreenReader : public ScreenReader {
public:
    using Script = std::function<std::optional<Capture>(std::stop_token)>;

    explicit ScriptedScreenReader(Capture standing) : standing(std::move(standing)) {}

    // Queued answers for the next captures; afterwards every capture returns `standing`.
    void then(Script script);
    void thenCapture(Capture capture);
    void thenBlocked();
    void thenFailure();
    void thenWaitForStop(); // blocks until stopped, then throws Cancelled

    std::optional<Capture> capture(std::stop_token stop) override;
    void settle(std::stop_token stop, SettleWait wait) override;

    int captures() const;
    int settles() const;
    std::vector<SettleWait> settleWaits() const;

private:
    mutable std::mutex mutex;
    Capture standing;
    std::deque<Script> scripts;
    int captureCount = 0;
    std::vector<SettleWait> waits;
};

class ScriptedStepAPI : public StepAPI {
public:
    using Script = std::function<StepAnswer(const DesktopStepRequest&, std::stop_token)>;

    void then(Script script);
    void thenStep(DesktopStep step, SpeechGetter speech = {}, SpeechGetter nextSpeech = {});
    void thenFailure(ApiFailure failure);
    void thenError(); // a failure that is not an ApiFailure
    // Blocks until stopped and throws Cancelled; records that it was cancelled.
    void thenWaitForStop();
    // Blocks until `gate` opens (or throws Cancelled when stopped first), then answers.
    void thenStepAfter(Gate& gate, DesktopStep step, SpeechGetter speech = {}, SpeechGetter nextSpeech = {});

    DesktopStep next(const DesktopStepRequest& request, std::stop_token stop) override;
    StepAnswer answer(const DesktopStepRequest& request, std::stop_token stop) override;

    std::vector<DesktopStepRequest> requests() const;
    int cancelledCalls() const;
    // Opens when the call with this 1-based index has returned or thrown.
    Gate& finished(int call);

private:
    mutable std::mutex mutex;
    std::deque<Script> scripts;
    std::vector<DesktopStepRequest> received;
    std::deque<Gate> finishedGates;
    int cancelled = 0;
};

struct PointCall {
    PointStep step;
    ScreenRect rect;
    int number = 0;
    SpeechGetter voice;
    bool shown = true; // false when it was withdrawn before anything was shown
};

struct AskCall {
    std::string question;
    std::optional<std::vector<std::string>> choices;
};

struct ExplainCall {
    std::string text;
    ScreenRect rect;
};

class ScriptedPresenter : public GuidePresenter {
public:
    using PointScript =
        std::function<UserEvent(PointCall&, std::stop_token stop, std::stop_token withdrawal)>;

    // Reactions to the next point() calls, in order. With none left, point() fails the test.
    void thenPoint(PointScript script);
    void thenEvent(UserEvent event);
    // Listens to the sign first (calls its speech getter), then reacts.
    void thenEventAfterSpeech(UserEvent event);
    // Waits until the pointer is withdrawn or the guide stopped.
    void thenWaitForWithdrawal();
    void thenAsk(std::optional<std::string> reply);

    std::function<void()> onThinking;
    std::function<void()> onExplain;

    void thinking() override;
    void voice(SpeechGetter speech) override;
    void withdraw() override;
    UserEvent point(const PointStep& step, const ScreenRect& rect, int number, std::stop_token stop,
                    std::stop_token withdrawal) override;
    std::optional<std::string> ask(const std::string& question,
                                   const std::optional<std::vector<std::string>>& choices,
                                   std::stop_token stop) override;
    void explain(const std::string& text, const ScreenRect& rect, std::stop_token stop) override;

    std::vector<PointCall> points() const;
    std::vector<AskCall> asks() const;
    std::vector<ExplainCall> explains() const;
    // The audio each point call's speech getter gave, when its script listened.
    std::vector<std::optional<SpokenAudio>> heard() const;
    std::vector<SpeechGetter> voices() const;
    int thinkings() const;

private:
    mutable std::mutex mutex;
    std::deque<PointScript> pointScripts;
    std::deque<std::optional<std::string>> askReplies;
    SpeechGetter pendingVoice;
    bool withdrawNext = false;
    std::vector<PointCall> pointCalls;
    std::vector<AskCall> askCalls;
    std::vector<ExplainCall> explainCalls;
    std::vector<std::optional<SpokenAudio>> heardAudio;
    std::vector<SpeechGetter> voiceCalls;
    int thinkingCount = 0;
};

class RecordingRecorder : public GuideRecorder {
public:
    struct StepCall {
        int number = 0;
        Capture capture;
        DesktopStep step;
        std::optional<Box> box;
        double seconds = 0;
    };

    std::function<void(int number)> onStep;

    void began(const std::string& guideId, const std::string& goal) override;
    void step(int number, const Capture& capture, const DesktopStep& step, const std::optional<Box>& box,
              double seconds) override;
    void outcome(int number, const DesktopOutcome& outcome) override;
    void ended(const Ending& ending) override;

    std::string guideId;
    std::string goal;
    std::vector<StepCall> steps;
    std::vector<std::pair<int, DesktopOutcome>> outcomes;
    std::vector<Ending> endings;
    std::vector<std::string> order; // "began", "step 1", "outcome 1", ..., "ended"
};

} // namespace kestrio::test
