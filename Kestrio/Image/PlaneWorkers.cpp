/*
 * Splits a job into three parts, one for the calling thread and two for waiting threads. A caller
 * holding busy_ posts the job under mutex_ and raises generation_, so each worker takes it once;
 * the last one to finish brings pending_ to 0 and wakes the caller.
 */
#include "Kestrio/Image/PlaneWorkers.h"

#include <system_error>

namespace kestrio::Image {

namespace {
constexpr int workerCount = 2;
}

PlaneWorkers::PlaneWorkers() {
    try {
        workers_.reserve(workerCount);
        for (int index = 1; index <= workerCount; ++index)
            workers_.emplace_back([this, index](std::stop_token stop) { work(stop, index); });
    } catch (const std::system_error&) {
        // Without both workers every job runs on its caller; those started stop with the rest.
    }
}

PlaneWorkers::~PlaneWorkers() {
    for (std::jthread& worker : workers_)
        worker.request_stop();
    workers_.clear();
}

PlaneWorkers& PlaneWorkers::shared() {
    static PlaneWorkers workers;
    return workers;
}

void PlaneWorkers::run(Part part, void* job) {
    std::unique_lock busy(busy_, std::try_to_lock);
    // With one worker started, pending_ would stop at 1 and the wait below would never end.
    if (!busy || workers_.size() != workerCount) {
        for (int index = 0; index <= workerCount; ++index)
            part(job, index);
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        part_ = part;
        job_ = job;
        pending_ = workerCount;
        ++generation_;
    }
    wake_.notify_all();
    part(job, 0);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
}

void PlaneWorkers::work(std::stop_token stop, int index) {
    std::unique_lock lock(mutex_);
    // Equals the initial generation_, so a worker that first locks after a post finds 1 and still
    // runs that job.
    std::uint64_t seen = 0;
    for (;;) {
        if (!wake_.wait(lock, stop, [this, &seen] { return generation_ != seen; }))
            return;
        seen = generation_;
        const Part part = part_;
        void* const job = job_;
        lock.unlock();
        part(job, index);
        lock.lock();
        if (--pending_ == 0)
            done_.notify_one();
    }
}

} // namespace kestrio::Image
