/*
 * Builds sample guide data and plays the guide engine's screen reader, step service, presenter and
 * recorder from scripts. A test queues reactions first; each engine call then takes the oldest one
 * and logs what it was given, and the test reads copies of the logs. The three scripted fakes
 * guard queues and logs with a mutex, but run scripts and hooks outside it, so a blocked script
 * never stops the test from queueing or reading. The recorder has neither script nor lock.
 */
#include "support/GuideFakes.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kestrio::test {

// ---- builders ----

DesktopElement element(std::string ref, std::string name, Box box, std::optional<ElementState> state) {
    return DesktopElement{std::move(ref), "AXButton", std::move(name), std::move(state), std::nullopt, box};
}

Capture captureWith(std::vector<DesktopElement> elements, std::string app, std::string window) {
    // The image has two pixels to a point on both axes, so code that mixes up the two units ends
    // up off by a factor of two.
    return Capture{DesktopApp{std::move(app), "org.example.editor", "1.0"}, std::move(window),
                   Bytes{0xFF, 0xD8, 0xFF, 0xD9}, std::move(elements),
                   CaptureGeometry{ScreenRect{0, 0, 1000, 500}, 2000, 1000}};
}

PointStep pointAt(std::string ref, std::string sign, std::string type, std::optional<LookAhead> next) {
    return PointStep{std::move(sign), ExpectedAction{std::move(type)}, std::move(ref), std::nullopt,
                     std::move(next)};
}

SpeechGetter speechOf(std::string bytes) {
    // The getter owns a copy of the bytes, so it can be called repeatedly and after the caller's
    // string is gone.
    return [bytes] { return std::optional(SpokenAudio::file(Bytes(bytes.begin(), bytes.end()))); };
}

// ---- ScriptedScreenReader ----

void ScriptedScreenReader::then(Script script) {
    std::lock_guard lock(mutex);
    scripts.push_back(std::move(script));
}

void ScriptedScreenReader::thenCapture(Capture capture) {
    then([capture](std::stop_token) { return std::optional(capture); });
}

void ScriptedScreenReader::thenBlocked() {
    then([](std::stop_token) { return std::optional<Capture>(); });
}

void ScriptedScreenReader::thenFailure() {
    then([](std::stop_token) -> std::optional<Capture> { throw std::runtime_error("no screen"); });
}

void ScriptedScreenReader::thenWaitForStop() {
    then([](std::stop_token stop) -> std::optional<Capture> {
        // Nobody opens this local gate, so the wait ends only when stop fires. With a token that
        // can never be stopped it would block forever.
        Gate never;
        never.wait(stop);
        throw Cancelled{};
    });
}

// Counts the call before its script runs, so captures() already includes one that is still blocked
// or that later throws.
std::optional<Capture> ScriptedScreenReader::capture(std::stop_token stop) {
    Script script;
    {
        std::lock_guard lock(mutex);
        ++captureCount;
        if (scripts.empty())
            return standing;
        script = std::move(scripts.front());
        scripts.pop_front();
    }
    // Run after the lock is released: a script may block until stopped, and then() and captures()
    // must keep working meanwhile.
    return script(stop);
}

// Returns at once and only notes the kind of wait, so tests spend no time settling.
void ScriptedScreenReader::settle(std::stop_token, SettleWait wait) {
    std::lock_guard lock(mutex);
    waits.push_back(wait);
}

int ScriptedScreenReader::captures() const {
    std::lock_guard lock(mutex);
    return captureCount;
}

int ScriptedScreenReader::settles() const {
    std::lock_guard lock(mutex);
    return static_cast<int>(waits.size());
}

std::vector<SettleWait> ScriptedScreenReader::settleWaits() const {
    std::lock_guard lock(mutex);
    return waits;
}

// ---- ScriptedStepAPI ----

void ScriptedStepAPI::then(Script script) {
    std::lock_guard lock(mutex);
    scripts.push_back(std::move(script));
}

void ScriptedStepAPI::thenStep(DesktopStep step, SpeechGetter speech, SpeechGetter nextSpeech) {
    then([=](const DesktopStepRequest&, std::stop_token) { return StepAnswer{step, speech, nextSpeech}; });
}

void ScriptedStepAPI::thenFailure(ApiFailure failure) {
    then([failure](const DesktopStepRequest&, std::stop_token) -> StepAnswer { throw failure; });
}

void ScriptedStepAPI::thenError() {
    then(
        [](const DesktopStepRequest&, std::stop_token) -> StepAnswer { throw std::runtime_error("socket"); });
}

void ScriptedStepAPI::thenWaitForStop() {
    then([](const DesktopStepRequest&, std::stop_token stop) -> StepAnswer {
        Gate never;
        never.wait(stop);
        throw Cancelled{};
    });
}

void ScriptedStepAPI::thenStepAfter(Gate& gate, DesktopStep step, SpeechGetter speech,
                                    SpeechGetter nextSpeech) {
    // The gate is captured by reference and must live until this script has run; the step and
    // getters are copied.
    then([&gate, step, speech, nextSpeech](const DesktopStepRequest&, std::stop_token stop) {
        if (!gate.wait(stop))
            throw Cancelled{};
        return StepAnswer{step, speech, nextSpeech};
    });
}

// Goes through answer(), so it uses up a script and is logged as a request too; the speech is
// dropped.
DesktopStep ScriptedStepAPI::next(const DesktopStepRequest& request, std::stop_token stop) {
    return answer(request, stop).step;
}

StepAnswer ScriptedStepAPI::answer(const DesktopStepRequest& request, std::stop_token stop) {
    Script script;
    Gate* done = nullptr;
    {
        std::lock_guard lock(mutex);
        received.push_back(request);
        // finished() may have made this call's gate already, so gates are added only up to the
        // number of requests. After finished(3) on a fresh fake there are three gates, and the
        // first call uses index 0. Adding at the end of a deque leaves references to earlier gates
        // valid, which both methods rely on.
        while (finishedGates.size() < received.size())
            finishedGates.emplace_back();
        done = &finishedGates[received.size() - 1];
        if (scripts.empty()) {
            ADD_FAILURE() << "the step service was asked more often than scripted";
            // The guard that opens the gate is set up further down, so this early exit opens it by
            // hand; otherwise a test waiting on finished() would hang.
            done->open();
            throw ApiFailure::badAnswer();
        }
        script = std::move(scripts.front());
        scripts.pop_front();
    }
    // Opens the gate however the script ends, by return or by any exception. It stands outside the
    // try block, so it is destroyed after the catch handler: once finished(n) opens,
    // cancelledCalls() already counts that call.
    struct OpenOnExit {
        Gate* gate;
        ~OpenOnExit() { gate->open(); }
    } openOnExit{done};
    try {
        return script(request, stop);
    } catch (const Cancelled&) {
        // Only Cancelled is counted; other exceptions pass through uncounted.
        std::lock_guard lock(mutex);
        ++cancelled;
        throw;
    }
}

std::vector<DesktopStepRequest> ScriptedStepAPI::requests() const {
    std::lock_guard lock(mutex);
    return received;
}

int ScriptedStepAPI::cancelledCalls() const {
    std::lock_guard lock(mutex);
    return cancelled;
}

// May be asked for before the call is made; the missing gates are created here and answer() picks
// them up. The index starts at 1, so call must be at least 1.
Gate& ScriptedStepAPI::finished(int call) {
    std::lock_guard lock(mutex);
    while (finishedGates.size() < static_cast<std::size_t>(call))
        finishedGates.emplace_back();
    return finishedGates[call - 1];
}

// ---- ScriptedPresenter ----

void ScriptedPresenter::thenPoint(PointScript script) {
    std::lock_guard lock(mutex);
    pointScripts.push_back(std::move(script));
}

void ScriptedPresenter::thenEvent(UserEvent event) {
    thenPoint([event](PointCall&, std::stop_token, std::stop_token) { return event; });
}

void ScriptedPresenter::thenEventAfterSpeech(UserEvent event) {
    thenPoint([this, event](PointCall& call, std::stop_token, std::stop_token) {
        // The getter may block, so it is called before the lock is taken. Locking here cannot
        // deadlock, because point() releases the mutex before it runs a script.
        auto audio = hear(call.voice);
        std::lock_guard lock(mutex);
        heardAudio.push_back(std::move(audio));
        return event;
    });
}

void ScriptedPresenter::thenWaitForWithdrawal() {
    thenPoint([](PointCall&, std::stop_token stop, std::stop_token withdrawal) {
        Gate withdrawn;
        // Turns the withdrawal token into a gate, so that one wait can watch both tokens. If
        // withdrawal was already requested, the callback runs right here. Declared after the gate,
        // it is unregistered before the gate is destroyed.
        std::stop_callback onWithdrawal(withdrawal, [&] { withdrawn.open(); });
        return withdrawn.wait(stop) ? UserEvent::withdrawn : UserEvent::stopped;
    });
}

void ScriptedPresenter::thenAsk(std::optional<std::string> reply) {
    std::lock_guard lock(mutex);
    askReplies.push_back(std::move(reply));
}

void ScriptedPresenter::thinking() {
    {
        std::lock_guard lock(mutex);
        ++thinkingCount;
    }
    // Called without the lock, so the hook may use this presenter's own methods.
    if (onThinking)
        onThinking();
}

void ScriptedPresenter::voice(SpeechGetter speech) {
    std::lock_guard lock(mutex);
    voiceCalls.push_back(speech);
    // Kept for the next point(). A second voice() before then replaces this one, though voiceCalls
    // keeps both.
    pendingVoice = std::move(speech);
}

void ScriptedPresenter::withdraw() {
    std::lock_guard lock(mutex);
    // The flag stays set until the next point() call. A point() already running is not affected;
    // that one is withdrawn through its token.
    withdrawNext = true;
}

UserEvent ScriptedPresenter::point(const PointStep& step, const ScreenRect& rect, int number,
                                   std::stop_token stop, std::stop_token withdrawal) {
    PointScript script;
    PointCall call{step, rect, number, nullptr, true};
    {
        std::lock_guard lock(mutex);
        // Taken out, not copied, so a voice belongs to one point() call and a later one without
        // its own gets none.
        call.voice = std::exchange(pendingVoice, nullptr);
        // The exchange must come first: it clears the flag even when the token has fired as well.
        // The other way round, || would skip it and the leftover flag would withdraw the next call
        // too.
        if (std::exchange(withdrawNext, false) || withdrawal.stop_requested()) {
            // The reaction scripted for this call goes with it, so later calls keep theirs.
            if (!pointScripts.empty())
                pointScripts.pop_front();
            call.shown = false;
            pointCalls.push_back(call);
            return UserEvent::withdrawn;
        }
        if (pointScripts.empty()) {
            ADD_FAILURE() << "point() was called more often than scripted";
            pointCalls.push_back(call);
            return UserEvent::stopped;
        }
        script = std::move(pointScripts.front());
        pointScripts.pop_front();
    }
    // The script gets the call by reference and may change what is logged. The call is logged only
    // after the script returns, so points() does not show one still waiting.
    UserEvent event = script(call, stop, withdrawal);
    // A real pointer answers a stop or a withdrawal that came while it waited, before the click.
    if (stop.stop_requested())
        event = UserEvent::stopped;
    std::lock_guard lock(mutex);
    pointCalls.push_back(call);
    return event;
}

std::optional<std::string> ScriptedPresenter::ask(const std::string& question,
                                                  const std::optional<std::vector<std::string>>& choices,
                                                  std::stop_token stop) {
    std::lock_guard lock(mutex);
    // A voice not yet used is dropped, so it cannot end up on a later sign.
    pendingVoice = nullptr;
    askCalls.push_back({question, choices});
    if (askReplies.empty()) {
        ADD_FAILURE() << "ask() was called more often than scripted";
        return std::nullopt;
    }
    auto reply = std::move(askReplies.front());
    askReplies.pop_front();
    // A stop discards the reply, but it has already left the queue, so later questions keep their
    // own replies.
    return stop.stop_requested() ? std::nullopt : reply;
}

void ScriptedPresenter::explain(const std::string& text, const ScreenRect& rect, std::stop_token) {
    {
        std::lock_guard lock(mutex);
        pendingVoice = nullptr;
        explainCalls.push_back({text, rect});
    }
    if (onExplain)
        onExplain();
}

std::vector<PointCall> ScriptedPresenter::points() const {
    std::lock_guard lock(mutex);
    return pointCalls;
}

std::vector<AskCall> ScriptedPresenter::asks() const {
    std::lock_guard lock(mutex);
    return askCalls;
}

std::vector<ExplainCall> ScriptedPresenter::explains() const {
    std::lock_guard lock(mutex);
    return explainCalls;
}

std::vector<std::optional<SpokenAudio>> ScriptedPresenter::heard() const {
    std::lock_guard lock(mutex);
    return heardAudio;
}

std::vector<SpeechGetter> ScriptedPresenter::voices() const {
    std::lock_guard lock(mutex);
    return voiceCalls;
}

int ScriptedPresenter::thinkings() const {
    std::lock_guard lock(mutex);
    return thinkingCount;
}

// ---- RecordingRecorder ----

void RecordingRecorder::began(const std::string& id, const std::string& text) {
    guideId = id;
    goal = text;
    order.push_back("began");
}

void RecordingRecorder::step(int number, const Capture& capture, const DesktopStep& shown,
                             const std::optional<Box>& box, double seconds) {
    steps.push_back({number, capture, shown, box, seconds});
    order.push_back("step " + std::to_string(number));
    // Runs after the step is stored, so the hook already finds it in steps and order.
    if (onStep)
        onStep(number);
}

void RecordingRecorder::outcome(int number, const DesktopOutcome& outcome) {
    outcomes.emplace_back(number, outcome);
    order.push_back("outcome " + std::to_string(number));
}

void RecordingRecorder::ended(const Ending& ending) {
    endings.push_back(ending);
    order.push_back("ended");
}

} // namespace kestrio::test
