/*
 * Runs a stored callback when a single-shot QTimer expires, unless it is stopped first.
 */
#include "Kestrio/AskBar/HideTimer.h"

#include <utility>

namespace kestrio {

QtOneShotTimer::QtOneShotTimer() {
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [this] {
        // Emptied before the call, so the callback can start the timer again and keep its new
        // action.
        auto fired = std::exchange(action, {});
        if (fired)
            fired();
    });
}

void QtOneShotTimer::start(std::chrono::milliseconds after, std::function<void()> fired) {
    action = std::move(fired);
    timer.start(after);
}

void QtOneShotTimer::stop() {
    timer.stop();
    action = {};
}

} // namespace kestrio
