#pragma once
// Two threads kept for the screenshot and its scaler, so that the passes over every pixel run on
// three threads without starting threads on every capture.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace kestrio::Image {

class PlaneWorkers {
public:
    // A part of a job: called with the part's number and the job's data; must not throw.
    using Part = void (*)(void* job, int part) noexcept;

    PlaneWorkers();
    ~PlaneWorkers();
    PlaneWorkers(const PlaneWorkers&) = delete;
    PlaneWorkers& operator=(const PlaneWorkers&) = delete;

    // part(job, 0) on the calling thread, part(job, 1) and part(job, 2) on the two workers; returns
    // once all three are done. Runs all three on the calling thread, one after the other, when
    // another caller has the workers or they could not be started: a caller never waits for
    // another's job.
    void run(Part part, void* job);

    // each(band) for every band in [0, count), once each, shared out among the calling thread and
    // the workers as each comes free: a thread the system holds up delays the others by one band,
    // not by a third of the work. `each` must not throw; returns once all are done.
    template <typename Each>
    void forEachBand(int count, Each& each);

    // The one set of workers of the process, started on first use and joined at exit.
    static PlaneWorkers& shared();

private:
    void work(std::stop_token stop, int index);

    std::mutex busy_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable done_;
    Part part_ = nullptr;
    void* job_ = nullptr;
    std::uint64_t generation_ = 0;
    int pending_ = 0;
    // Last: the threads stop and are joined before what they wait on goes.
    std::vector<std::jthread> workers_;
};

template <typename Each>
void PlaneWorkers::forEachBand(int count, Each& each) {
    struct Job {
        Each& each;
        int count;
        std::atomic<int> next{0};
    };
    Job shared{each, count};
    run(
        [](void* data, int) noexcept {
            Job& job = *static_cast<Job*>(data);
            for (int band; (band = job.next.fetch_add(1, std::memory_order_relaxed)) < job.count;)
                job.each(band);
        },
        &shared);
}

} // namespace kestrio::Image
