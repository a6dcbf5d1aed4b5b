#include "Kestrio/App/GuiThreadPresenter.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace kestrio {

namespace {

// The GUI's answer to one waiting call. The guide thread may stop waiting before it arrives;
// the answer is then kept by nobody.
template <class T>
struct Answer {
    std::mutex mutex;
    std::condition_variable_any arrived;
    std::optional<T> value;
    bool shown = false; // GUI thread only: the view holds this call's callback

    void give(T answer) {
        {
            std::lock_guard lock(mutex);
            if (value)
                return;
            value = std::move(answer);
        }
        arrived.notify_all();
    }
    bool given() {
        std::lock_guard lock(mutex);
        return value.has_value();
    }
};

} // namespace

GuiThreadPresenter::GuiThreadPresenter(GuiQueue::Post post_, GuideView& view_, std::stop_token guide_)
    : post(std::move(post_)), view(&view_), guide(std::move(guide_)) {}

void GuiThreadPresenter::onGui(std::function<void(GuideView&)> work) const {
    post([view = view, guide = guide, work = std::move(work)] {
        if (!guide.stop_requested())
            work(*view);
    });
}

void GuiThreadPresenter::thinking() {
    onGui([](GuideView& gui) { gui.thinking(); });
}

void GuiThreadPresenter::voice(SpeechGetter speech) {
    onGui([speech = std::move(speech)](GuideView& gui) mutable { gui.voice(std::move(speech)); });
}

void GuiThreadPresenter::withdraw() {
    onGui([](GuideView& gui) { gui.withdraw(); });
}

UserEvent GuiThreadPresenter::point(const PointStep& step, const ScreenRect& rect, int number,
                                    std::stop_token stop, std::stop_token withdrawal) {
    auto answer = std::make_shared<Answer<UserEvent>>();
    onGui([answer, step, rect, number, withdrawal](GuideView& gui) {
        // Withdrawn before it reached the screen: nothing is shown.
        if (withdrawal.stop_requested())
            return answer->give(UserEvent::withdrawn);
        answer->shown = true;
        gui.point(step, rect, number, [answer](UserEvent event) { answer->give(event); });
    });

    bool withdrawn = false; // under answer->mutex
    // Registered before the lock is taken: it runs at once when the withdrawal came first.
    std::stop_callback onWithdrawal(withdrawal, [&] {
        {
            std::lock_guard lock(answer->mutex);
            withdrawn = true;
        }
        answer->arrived.notify_all();
    });
    {
        std::unique_lock lock(answer->mutex);
        answer->arrived.wait(lock, stop, [&] { return answer->value.has_value() || withdrawn; });
        if (answer->value)
            return *answer->value;
    }
    if (stop.stop_requested())
        return UserEvent::stopped;
    // The arrow still waiting for this call comes down; a point() shown later is not touched, as
    // it is queued behind this.
    onGui([answer](GuideView& gui) {
        if (answer->shown && !answer->given()) {
            answer->give(UserEvent::withdrawn);
            gui.finishPoint(UserEvent::withdrawn);
        }
    });
    return UserEvent::withdrawn;
}

std::optional<std::string> GuiThreadPresenter::ask(const std::string& question,
                                                   const std::optional<std::vector<std::string>>& choices,
                                                   std::stop_token stop) {
    auto answer = std::make_shared<Answer<std::optional<std::string>>>();
    onGui([answer, question, choices](GuideView& gui) {
        gui.ask(question, choices,
                [answer](std::optional<std::string> reply) { answer->give(std::move(reply)); });
    });
    std::unique_lock lock(answer->mutex);
    answer->arrived.wait(lock, stop, [&] { return answer->value.has_value(); });
    if (!answer->value)
        return std::nullopt;
    return *answer->value;
}

void GuiThreadPresenter::explain(const std::string& text, const ScreenRect& rect, std::stop_token stop) {
    auto answer = std::make_shared<Answer<bool>>();
    onGui(
        [answer, text, rect](GuideView& gui) { gui.explain(text, rect, [answer] { answer->give(true); }); });
    std::unique_lock lock(answer->mutex);
    answer->arrived.wait(lock, stop, [&] { return answer->value.has_value(); });
}

} // namespace kestrio
