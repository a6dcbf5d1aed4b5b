/*
 * Runs a guide as one loop in walk, where each pass captures the screen, gets a step, shows it and
 * adds one entry to the history that the next request carries. A clicked step may leave a
 * look-ahead and its voice for the next pass. If the look-ahead's element is on the new capture,
 * pointAhead shows that arrow while the service is still being asked, and hands back either the
 * person's reaction or a replacing answer. Both paths then meet in the same outcome handling. The
 * history also sets the step number and the step limit, so an entry is added only after its
 * outcome is known.
 */
#include "KestrioCore/GuideLoop.h"

#include "KestrioCore/Crypto.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace kestrio {

namespace {

using Clock = std::chrono::steady_clock;

// What the early arrow's speech getter is told once the race has an outcome.
struct Verdict {
    // An empty getter is a valid Speak: it means that the sign should be voiced although no
    // service audio came with it.
    struct Speak {
        SpeechGetter speech;
    };
    struct Silent {};
    std::variant<Speak, Silent> value;
};

// The target of a step in pixels of its capture: its own `at`, else the first element with its ref.
std::optional<Box> targetBox(const std::optional<std::string>& ref, const std::optional<Box>& at,
                             const Capture& capture) {
    // An explicit box wins even when a ref is present. A ref that matches no element of this
    // capture gives nothing, which walk turns into a bad-answer failure for a point step.
    if (at)
        return at;
    if (ref)
        for (const auto& element : capture.elements)
            if (element.ref == *ref)
                return element.box;
    return std::nullopt;
}

// Only point steps and answers can have a place on the screen; the other kinds of step give
// nothing.
std::optional<Box> targetBox(const DesktopStep& step, const Capture& capture) {
    if (const auto* point = step.as<PointStep>())
        return targetBox(point->ref, point->at, capture);
    if (const auto* answer = step.as<DesktopStep::Answer>())
        return targetBox(answer->ref, answer->at, capture);
    return std::nullopt;
}

// Look-aheads only travel from the service to the client, so history keeps the step without one.
DesktopStep withoutLookAhead(DesktopStep step) {
    if (auto* point = step.as<PointStep>())
        point->next = std::nullopt;
    return step;
}

} // namespace

// What the look-ahead race hands back: either the service's replacing answer (the early arrow
// is already down), or the person's reaction to the early arrow.
struct GuideLoop::Shown {
    struct Answered {
        StepAnswer answer;
    };
    struct Acted {
        PointStep step;
        Box box;
        UserEvent event;
        SpeechGetter nextVoice;
    };
    std::variant<Answered, Acted> value;
};

GuideLoop::GuideLoop(std::string appKey, std::optional<std::string> locale,
                     std::shared_ptr<ScreenReader> screen, std::shared_ptr<StepAPI> api,
                     std::weak_ptr<GuidePresenter> presenter, std::shared_ptr<GuideRecorder> recorder,
                     std::optional<std::string> speechLanguage)
    : appKey(std::move(appKey)), locale(std::move(locale)), screen(std::move(screen)), api(std::move(api)),
      presenter(std::move(presenter)), recorder(std::move(recorder)),
      speechLanguage(std::move(speechLanguage)) {}

// One id is made per guide and shared by the recorder and each request of that guide. walk reports
// its failures as Ending values, so the single call to ended covers its different ways of
// returning.
Ending GuideLoop::run(const std::string& goal, std::stop_token stop) {
    const std::string guideId = Crypto::randomUuid();
    if (recorder)
        recorder->began(guideId, goal);
    Ending ending = walk(goal, guideId, stop);
    if (recorder)
        recorder->ended(ending);
    return ending;
}

Ending GuideLoop::walk(const std::string& goal, const std::string& guideId,
                       const std::stop_token& stop) const {
    std::vector<DesktopHistoryEntry> history;
    int wrongTargets = 0;
    // These two travel together: the look-ahead and its voice are set by a clicked step near the
    // end of a pass and used up at the start of the next one.
    std::optional<LookAhead> pendingAhead;
    SpeechGetter pendingVoice;

    for (;;) {
        // Held for this step only, so a presenter released mid-guide ends it at the next start.
        const std::shared_ptr<GuidePresenter> shown = presenter.lock();
        if (!shown || stop.stop_requested())
            return Ending::cancelled();
        shown->thinking();

        std::optional<Capture> captured;
        // Fills captured, or returns the Ending that the guide must stop with. A capture that
        // succeeds but holds nothing means a blocked app, as distinct from one that throws. It is
        // a lambda because a pass may need a second look.
        const auto look = [&]() -> std::optional<Ending> {
            try {
                captured = screen->capture(stop);
            } catch (const Cancelled&) {
                return Ending::cancelled();
            } catch (const AppNeedsRestart& restart) {
                return Ending::failed(GuideFailure::appNeedsRestart(restart.app));
            } catch (...) {
                return Ending::failed(GuideFailure::screenUnreadable());
            }
            if (!captured)
                return Ending::failed(GuideFailure::blockedApp());
            return std::nullopt;
        };
        if (auto ended = look())
            return *ended;
        // Taking the values out also clears them, so a look-ahead is tried in one pass only and
        // cannot put a stale arrow on a later screen.
        const std::optional<LookAhead> ahead = std::exchange(pendingAhead, std::nullopt);
        const SpeechGetter aheadVoice = std::exchange(pendingVoice, nullptr);
        std::optional<DesktopElement> early = ahead ? ahead->find(captured->elements) : std::nullopt;
        if (ahead && !early) {
            // The screen can look still before the app has shown what the click opens (a dialog
            // on its way): once it is still again, one more look before asking the service.
            screen->settle(stop, SettleWait::full);
            if (auto ended = look())
                return *ended;
            early = ahead->find(captured->elements);
        }
        // Bound only after the possible second look, so that the request, the boxes and the
        // recorder all refer to the same picture.
        const Capture& capture = *captured;

        DesktopStepRequest request{
            .appKey = appKey,
            .guideId = guideId,
            .goal = goal,
            .locale = locale,
            .app = capture.app,
            .window =
                DesktopWindow{capture.windowTitle, capture.geometry.pixelWidth, capture.geometry.pixelHeight},
            .screenshot = Crypto::base64Encode(capture.jpeg),
            .elements = capture.elements.empty() ? std::nullopt : std::optional(capture.elements),
            .history = history,
        };
        // Assigning features replaces the list, so it starts from the defaults; sending only the
        // two speech entries would drop the others.
        if (speechLanguage) {
            auto features = DesktopStepRequest::defaultFeatures();
            features.push_back("speech");
            features.push_back("speech-stream");
            request.features = std::move(features);
            request.speechLanguage = speechLanguage;
        }

        const int number = static_cast<int>(history.size()) + 1;
        // The clock starts after the capture. With an early arrow the measured time also includes
        // the person's reaction, because pointAhead returns only after the arrow is down.
        const auto start = Clock::now();

        DesktopStep step;
        std::optional<Box> box;
        // Set only when the early arrow was already shown and reacted to. It keeps the point
        // branch below from showing the same arrow a second time.
        std::optional<UserEvent> knownEvent;
        SpeechGetter nextVoice;

        std::optional<StepAnswer> answered;
        if (early) {
            Shown race = pointAhead(*ahead, *early, aheadVoice, capture, number, request, *shown, stop);
            if (auto* acted = std::get_if<Shown::Acted>(&race.value)) {
                step = DesktopStep::point(std::move(acted->step));
                box = acted->box;
                knownEvent = acted->event;
                nextVoice = std::move(acted->nextVoice);
            } else {
                answered = std::move(std::get<Shown::Answered>(race.value).answer);
            }
        } else {
            try {
                answered = api->answer(request, stop);
            } catch (const ApiFailure& failure) {
                // A stop can surface as any exception from the call, so the token is checked
                // first; otherwise a cancelled guide would be reported as a service failure.
                return stop.stop_requested() ? Ending::cancelled()
                                             : Ending::failed(GuideFailure::api(failure));
            } catch (...) {
                return stop.stop_requested() ? Ending::cancelled()
                                             : Ending::failed(GuideFailure::api(ApiFailure::network()));
            }
        }
        if (answered) {
            // The voice is handed over before the step is shown. The early-arrow path skips this
            // because pointAhead has already given the presenter its own getter.
            shown->voice(answered->speech);
            step = std::move(answered->step);
            nextVoice = std::move(answered->nextSpeech);
            box = targetBox(step, capture);
        }

        if (stop.stop_requested())
            return Ending::cancelled();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (recorder)
            recorder->step(number, capture, step, box, seconds);

        DesktopOutcome outcome;
        bool settle = false;
        if (const auto* answer = step.as<DesktopStep::Answer>()) {
            // An answer without a place on the screen is not explained by an arrow; its message
            // still reaches the caller in the Ending.
            if (box)
                shown->explain(answer->message, capture.geometry.screenRect(*box), stop);
            return stop.stop_requested() ? Ending::cancelled() : Ending::answered(answer->message);
        } else if (const auto* ask = step.as<DesktopStep::Ask>()) {
            std::optional<std::string> reply = shown->ask(ask->question, ask->choices, stop);
            if (!reply)
                return Ending::cancelled();
            outcome = DesktopOutcome::answered(std::move(*reply));
        } else if (const auto* done = step.as<DesktopStep::Done>()) {
            return Ending::done(done->message);
        } else if (const auto* giveUp = step.as<DesktopStep::GiveUp>()) {
            return Ending::gaveUp(giveUp->message);
        } else {
            const PointStep& point = *step.as<PointStep>();
            if (!box)
                return Ending::failed(GuideFailure::api(ApiFailure::badAnswer()));
            // The default stop token can never be triggered, so a plain arrow cannot be withdrawn.
            // Only pointAhead passes a token that can.
            const UserEvent event = knownEvent ? *knownEvent
                                               : shown->point(point, capture.geometry.screenRect(*box),
                                                              number, stop, std::stop_token{});
            switch (event) {
            case UserEvent::clickedTarget:
                outcome = DesktopOutcome::done();
                // Only a click on the target sets up an early arrow. Without a next, which
                // includes a race the person won before the service confirmed, the following pass
                // asks the service first.
                if (point.expect.type == "click" && point.next) {
                    pendingAhead = point.next;
                    pendingVoice = nextVoice;
                }
                settle = true;
                wrongTargets = 0;
                break;
            case UserEvent::pressedDone:
                outcome = DesktopOutcome::done();
                settle = true;
                wrongTargets = 0;
                break;
            case UserEvent::clickedElsewhere:
            case UserEvent::withdrawn:
                outcome = DesktopOutcome::otherAction();
                settle = true;
                wrongTargets = 0;
                break;
            case UserEvent::wrongTarget:
                // The first wrong target is reported to the service and the second ends the guide.
                // Any done or other action in between resets the count, but an ask step leaves it:
                // wrong, ask, wrong still ends here.
                if (wrongTargets == 1)
                    return Ending::failed(GuideFailure::wrongTwice());
                outcome = DesktopOutcome::wrongTarget();
                wrongTargets = 1;
                break;
            case UserEvent::stopped:
                return Ending::cancelled();
            }
        }

        // A brief wait is enough with a look-ahead, since the next pass waits in full if the
        // element is not found yet. Replies and wrong targets skip the wait.
        if (settle)
            screen->settle(stop, pendingAhead ? SettleWait::brief : SettleWait::full);
        if (recorder)
            recorder->outcome(number, outcome);
        // The outcome is moved here, so the recorder has to be told first.
        history.push_back(DesktopHistoryEntry{withoutLookAhead(step), std::move(outcome), capture.app.name,
                                              capture.windowTitle});
        // Checked after the entry is added: with a limit of N, the Nth step is still shown and
        // recorded, and the service is not asked for another.
        if (history.size() >= static_cast<std::size_t>(Limits::maxSteps))
            return Ending::failed(GuideFailure::stepLimit());
    }
}

// The early arrow and the service race. Every decision about who won is taken under one lock,
// so a click and a replacing answer that cross leave exactly one winner: a replacement only
// withdraws through this call's own withdrawal token, which nothing after the race can see.
GuideLoop::Shown GuideLoop::pointAhead(const LookAhead& ahead, const DesktopElement& element,
                                       const SpeechGetter& voice, const Capture& capture, int number,
                                       const DesktopStepRequest& request, GuidePresenter& presenter,
                                       const std::stop_token& stop) const {
    // The box is passed to the presenter separately, so the step carries only the ref. Its next
    // stays empty until the service has confirmed one.
    PointStep earlyStep{.sign = ahead.sign, .expect = ExpectedAction{"click"}, .ref = element.ref};

    // Shared ownership, because the getter below is handed to the presenter and may outlive this
    // call. For the same reason it captures copies, not references to locals.
    auto verdicts = std::make_shared<Channel<Verdict>>();
    // Plays the look-ahead's own audio if there is any; otherwise it waits for the race. A
    // confirmed arrow speaks with the answer's audio, while a Silent verdict or a closed channel
    // gives silence.
    presenter.voice([voice, verdicts]() -> std::optional<SpokenAudio> {
        if (auto audio = hear(voice))
            return audio;
        const std::optional<Verdict> verdict = verdicts->next();
        if (verdict)
            if (const auto* speak = std::get_if<Verdict::Speak>(&verdict->value))
                return hear(speak->speech);
        return SpokenAudio::silent();
    });

    enum class Winner { none, user, model };
    // Lives on this stack frame and is used by the model thread through references, so that thread
    // must be joined before the frame ends.
    struct Race {
        std::mutex mutex;
        Winner winner = Winner::none;
        bool verdictSent = false;
        std::optional<StepAnswer> replacement;
        std::optional<LookAhead> confirmedNext;
        SpeechGetter nextVoice;
        std::stop_source withdrawal;
    } race;

    // Written at most once and closed at once, so the getter never outwaits the race.
    auto sendVerdict = [&](Verdict verdict) {
        // The flag has no lock of its own: call this only with race.mutex held, as both sides do.
        if (race.verdictSent)
            return;
        race.verdictSent = true;
        verdicts->push(std::move(verdict));
        verdicts->finish();
    };
    // Closes the channel even if presenter.point throws before a verdict was written, so a waiting
    // getter is released. Declared before the thread, it is destroyed after the thread has been
    // joined.
    struct CloseVerdicts {
        Channel<Verdict>& channel;
        ~CloseVerdicts() { channel.finish(); }
    } closeVerdicts{*verdicts};

    std::jthread model([&](std::stop_token modelStop) {
        std::optional<StepAnswer> answer;
        // An exception leaving a thread function would terminate the process, so each failure
        // becomes an empty answer here.
        try {
            answer = api->answer(request, modelStop);
        } catch (...) {
        }
        std::lock_guard lock(race.mutex);
        if (race.winner != Winner::none)
            return; // the person already reacted; this answer is never used
        if (!answer) {
            // A call cut off by the guide's stop is no failure of the service: the person's side
            // of the race, which sees the stop too, ends the early voice silent.
            if (modelStop.stop_requested())
                return;
            sendVerdict({Verdict::Speak{}}); // the sign is spoken by the system synthesiser
            return;
        }
        const auto* point = answer->step.as<PointStep>();
        // A confirmation does not decide the race. The winner stays none and the arrow stays up,
        // so the person's reaction still counts; only the follow-up look-ahead and the voices are
        // taken from the answer.
        if (point && LookAhead::confirms(answer->step, element)) {
            race.confirmedNext = point->next;
            race.nextVoice = answer->nextSpeech;
            sendVerdict({Verdict::Speak{answer->speech}});
            return;
        }
        sendVerdict({Verdict::Silent{}});
        // Winner and replacement are set under the lock together with the withdrawal. When
        // presenter.point returns because of it, the other side has to wait for the lock and then
        // finds both in place.
        race.winner = Winner::model;
        race.replacement = std::move(answer);
        race.withdrawal.request_stop();
    });
    // The guide's stop reaches the service call too; declared after `model` so it goes first.
    std::stop_callback stopModel(stop, [&] { model.request_stop(); });

    const UserEvent event = presenter.point(earlyStep, capture.geometry.screenRect(element.box), number, stop,
                                            race.withdrawal.get_token());
    Winner winner;
    {
        std::lock_guard lock(race.mutex);
        // Reached with no winner, the event is the person's own reaction. If the service won, the
        // event is only the effect of the withdrawal and is dropped.
        if (race.winner == Winner::none) {
            race.winner = Winner::user;
            sendVerdict({Verdict::Silent{}});
        }
        winner = race.winner;
    }
    // Cuts off a service call that is still running; otherwise the join would wait for an answer
    // nobody uses.
    if (winner == Winner::user)
        model.request_stop();
    // After the join the thread can no longer write to race, so the fields below are read without
    // the lock.
    model.join();

    if (winner == Winner::model)
        return Shown{Shown::Answered{std::move(*race.replacement)}};
    earlyStep.next = race.confirmedNext;
    return Shown{Shown::Acted{std::move(earlyStep), element.box, event, std::move(race.nextVoice)}};
}

} // namespace kestrio
