/*
 * Carries jobs to the GUI thread: a post appends under the mutex and writes to the eventfd, whose
 * notifier has the event loop call drain(). Posters share ownership of the state, so a late post
 * finds it closed rather than gone.
 */
#include "Kestrio/App/GuiQueue.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>

namespace kestrio {

struct GuiQueue::Shared {
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    bool open = true;
    int wake = -1;

    // Closed with the last owner, so no poster can write to a descriptor number that has been
    // reused.
    ~Shared() {
        if (wake >= 0)
            close(wake);
    }

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex);
            if (!open || !job)
                return;
            work.push_back(std::move(job));
        }
        const std::uint64_t one = 1;
        while (write(wake, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
};

GuiQueue::GuiQueue() : shared(std::make_shared<Shared>()) {
    shared->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (shared->wake < 0)
        throw std::runtime_error("no eventfd for the GUI queue");
    notifier = std::make_unique<QSocketNotifier>(shared->wake, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] { drain(); });
}

GuiQueue::~GuiQueue() {
    // Destroyed after the lock is released: a dropped job's captures may post again while they are
    // destroyed, which would deadlock under the mutex.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(shared->mutex);
        shared->open = false;
        dropped.swap(shared->work);
    }
    notifier.reset();
}

void GuiQueue::post(std::function<void()> work) const {
    shared->post(std::move(work));
}

GuiQueue::Post GuiQueue::poster() const {
    return [shared = shared](std::function<void()> work) { shared->post(std::move(work)); };
}

void GuiQueue::drain() {
    std::uint64_t count = 0;
    // Resets the counter before any job is taken, so a post during the loop wakes the notifier
    // again. Three posts before this read need only one wake-up.
    while (read(shared->wake, &count, sizeof count) < 0 && errno == EINTR) {
    }
    // One job at a time: a job may destroy the queue (the app quitting), after which nothing of
    // it may be touched.
    const std::shared_ptr<Shared> keep = shared;
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(keep->mutex);
            if (!keep->open || keep->work.empty())
                return;
            job = std::move(keep->work.front());
            keep->work.pop_front();
        }
        job();
    }
}

} // namespace kestrio
