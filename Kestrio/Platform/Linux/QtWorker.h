#pragma once
// A thread with a Qt event loop that owns a backend's QObjects. Callers on any other thread run
// work on it and wait for the result, so the Qt objects are only ever touched by their own
// thread. It never calls back into its callers, which is what keeps a caller's lock safe.

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <chrono>

#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace kestrio {

class QtWorker {
public:
    QtWorker() {
        thread.start();
        context = std::make_unique<QObject>();
        context->moveToThread(&thread);
    }
    // The backend deletes its objects through run() first; the context itself goes once the
    // event loop has ended, on its own thread.
    ~QtWorker() {
        end();
        thread.wait();
    }
    QtWorker(const QtWorker&) = delete;
    QtWorker& operator=(const QtWorker&) = delete;

    // Runs `work` on the worker thread and returns its result.
    template <class Work>
    auto run(Work&& work) {
        using Result = std::invoke_result_t<Work&>;
        if (QThread::currentThread() == &thread)
            return work();
        if constexpr (std::is_void_v<Result>) {
            QMetaObject::invokeMethod(context.get(), work, Qt::BlockingQueuedConnection);
        } else {
            Result result{};
            QMetaObject::invokeMethod(
                context.get(), [&] { result = work(); }, Qt::BlockingQueuedConnection);
            return result;
        }
    }

    // Queues `work` on the worker thread and returns at once; later run()s come after it.
    template <class Work>
    void post(Work&& work) {
        QMetaObject::invokeMethod(context.get(), std::forward<Work>(work), Qt::QueuedConnection);
    }

    // Ends the event loop once the queued work is done and waits at most `bound` for that.
    // False when the work is still running then: the worker must not be destroyed, as
    // destroying it would wait for good.
    bool quitWithin(std::chrono::milliseconds bound) {
        end();
        return thread.wait(QDeadlineTimer(bound.count()));
    }

    // A worker whose work did not end within quitWithin's bound is left to end on its own: it is
    // kept for the life of the process, where a leak checker sees that it is meant to stay.
    static void abandon(std::unique_ptr<QtWorker> worker) {
        static auto* mutex = new std::mutex;
        static auto* kept = new std::vector<std::unique_ptr<QtWorker>>;
        std::lock_guard lock(*mutex);
        kept->push_back(std::move(worker));
    }

    // The parent of the backend's QObjects; lives on the worker thread.
    QObject* parent() const { return context.get(); }

private:
    void end() {
        if (!context)
            return;
        QObject::connect(&thread, &QThread::finished, context.release(), &QObject::deleteLater);
        thread.quit();
    }

    QThread thread;
    std::unique_ptr<QObject> context;
};

} // namespace kestrio
