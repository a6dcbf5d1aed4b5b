#pragma once
// The ask panel's one-shot hide timer, behind an interface so tests can fire it.

#include <QTimer>

#include <chrono>
#include <functional>

namespace kestrio {

class OneShotTimer {
public:
    virtual ~OneShotTimer() = default;
    // Replaces any running countdown.
    virtual void start(std::chrono::milliseconds after, std::function<void()> fired) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// On the Qt event loop of the calling thread.
class QtOneShotTimer final : public OneShotTimer {
public:
    QtOneShotTimer();
    void start(std::chrono::milliseconds after, std::function<void()> fired) override;
    void stop() override;
    bool isActive() const override { return timer.isActive(); }

private:
    QTimer timer;
    std::function<void()> action;
};

} // namespace kestrio
