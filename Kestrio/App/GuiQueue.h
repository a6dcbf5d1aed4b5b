#pragma once
// Runs work on the GUI thread in the order it was posted; posting is safe from any thread and
// never waits. The handover goes through a mutex and an eventfd watched by a socket notifier:
// both are visible to ThreadSanitizer, where Qt's own posted events synchronise on atomics
// inside the uninstrumented Qt.

#include <functional>
#include <memory>

class QSocketNotifier;

namespace kestrio {

class GuiQueue {
public:
    using Post = std::function<void(std::function<void()>)>;

    // On the GUI thread, with a Qt application object.
    GuiQueue();
    // Work still queued is dropped, and later posts are dropped unrun.
    ~GuiQueue();
    GuiQueue(const GuiQueue&) = delete;
    GuiQueue& operator=(const GuiQueue&) = delete;

    void post(std::function<void()> work) const;
    // A post function that may outlive the queue: after the queue is gone it drops its work.
    Post poster() const;

private:
    struct Shared;
    void drain();

    std::shared_ptr<Shared> shared;
    std::unique_ptr<QSocketNotifier> notifier;
};

} // namespace kestrio
