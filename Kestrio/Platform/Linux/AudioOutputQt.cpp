/*
 * Plays float samples through a QAudioSink that lives on a worker thread. write() appends bytes to
 * a queue under `mutex`, and a timer on the worker runs feed(), which moves as much as the sink
 * has free and wakes waitForRoom(). A caller uses start(), then waitForRoom() and write() in turn,
 * then finish(); finished() turns true once feed() judges the tail to have been heard. stop() or a
 * sink error sets `done` early, after which write() drops its samples until the next start().
 */
#include "Kestrio/Platform/Linux/AudioOutputQt.h"

#include "KestrioCore/Cancelled.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace kestrio {

namespace {
// How often the sink's buffer is topped up from the queue.
constexpr int pumpMilliseconds = 10;
// After the last byte has gone to the server, what is still in its buffers is heard for up to
// the buffer's length; stopping at Idle would cut that off.
constexpr auto tailMargin = std::chrono::milliseconds(250);
// Counted on top of the buffer's length: the longest wait for a server whose count never reaches
// the total.
constexpr auto giveUp = std::chrono::seconds(2);
} // namespace

struct AudioOutputQt::State {
    std::mutex mutex;
    // The `_any` kind, because only that can wait with a stop token.
    std::condition_variable_any room; // the queue shrank, or the output is done
    std::deque<char> queue;           // float32 little-endian bytes not yet given to the sink
    bool finishing = false;
    bool done = true;
    std::int64_t writtenFrames = 0;
    PcmFormat format;

    // Worker thread only.
    QAudioSink* sink = nullptr;
    QIODevice* device = nullptr;
    QTimer* pump = nullptr;
    std::optional<std::chrono::steady_clock::time_point> drainedAt;

    // Takes no lock itself, so it can be called with `mutex` held or not. The pump goes first, so
    // no tick meets a sink that is gone. `device` belongs to the sink and is only forgotten, not
    // deleted.
    void release() {
        delete pump;
        pump = nullptr;
        if (sink) {
            sink->stop();
            delete sink;
        }
        sink = nullptr;
        device = nullptr;
        drainedAt.reset();
    }

    void feed() {
        if (!sink || !device)
            return;
        // A sink that stopped with an error takes no more data. Setting `done` and waking the
        // waiters makes waitForRoom() return false instead of waiting for a queue that no longer
        // shrinks.
        if (sink->state() == QAudio::StoppedState && sink->error() != QAudio::NoError) {
            {
                std::lock_guard lock(mutex);
                queue.clear();
                done = true;
                release();
            }
            room.notify_all();
            return;
        }
        bool drained = false;
        std::chrono::microseconds total{};
        {
            std::lock_guard lock(mutex);
            // Hides the condition variable of the same name within this block. With 1026 bytes
            // free and a longer queue, `n` ends up as 1024.
            auto room = static_cast<std::size_t>(std::max<qsizetype>(sink->bytesFree(), 0));
            auto n = std::min(room, queue.size());
            // Whole samples only.
            n -= n % sizeof(float);
            if (n > 0) {
                // The deque is not contiguous, so the bytes are copied out for the write. What the
                // device does not accept stays at the front for the next tick.
                std::vector<char> bytes(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
                auto accepted = device->write(bytes.data(), static_cast<qint64>(bytes.size()));
                if (accepted > 0)
                    queue.erase(queue.begin(), queue.begin() + accepted);
            }
            // An empty queue before finish() is only a writer running late, and playing goes on.
            drained = finishing && queue.empty() && !done;
            // The length of all frames written since start(): 72000 frames at 48000 Hz are
            // 1,500,000 µs.
            total = std::chrono::microseconds(writtenFrames * 1'000'000 / std::max(format.sampleRate, 1));
        }
        room.notify_all();
        if (!drained)
            return;
        auto now = std::chrono::steady_clock::now();
        if (!drainedAt)
            drainedAt = now;
        // How long a full buffer plays: 38400 bytes of stereo float at 48000 Hz (8 bytes a frame)
        // are 100,000 µs. The end then comes 0.35 s after the queue ran dry at the earliest, and
        // after about 2.1 s whatever the server counts.
        auto bufferTime = std::chrono::microseconds(
            sink->bufferSize() * 1'000'000 /
            std::max<qsizetype>(sink->format().bytesPerFrame() * format.sampleRate, 1));
        // processedUSecs counts what went to the server, not what was heard: wait out the
        // buffer as well, but never for long on a server that stops counting.
        auto elapsed = now - *drainedAt;
        bool counted = sink->processedUSecs() >= total.count();
        if ((counted && elapsed >= bufferTime + tailMargin) || elapsed > bufferTime + giveUp) {
            {
                std::lock_guard lock(mutex);
                done = true;
                release();
            }
            room.notify_all();
        }
    }
};

AudioOutputQt::AudioOutputQt() : state(std::make_shared<State>()) {}

AudioOutputQt::~AudioOutputQt() {
    // Done on the worker, where the sink and timer live. The task holds its own reference to the
    // state.
    worker.run([state = state] { state->release(); });
}

bool AudioOutputQt::start(PcmFormat format) {
    return worker.run([state = state, parent = worker.parent(), format] {
        // Anything still playing is cut off. `done` stays true until the new sink runs, so on each
        // `return false` below the output counts as finished and write() drops its samples.
        state->release();
        {
            std::lock_guard lock(state->mutex);
            state->queue.clear();
            state->finishing = false;
            state->done = true;
            state->writtenFrames = 0;
            state->format = format;
        }
        state->room.notify_all();
        auto device = QMediaDevices::defaultAudioOutput();
        if (device.isNull())
            return false;
        QAudioFormat wanted;
        wanted.setSampleRate(format.sampleRate);
        wanted.setChannelCount(format.channels);
        wanted.setSampleFormat(QAudioFormat::Float);
        if (!device.isFormatSupported(wanted))
            return false;
        state->sink = new QAudioSink(device, wanted, parent);
        state->device = state->sink->start();
        if (!state->device || state->sink->error() != QAudio::NoError) {
            state->release();
            return false;
        }
        state->pump = new QTimer(parent);
        // The raw pointer is enough, as the destructor has the pump deleted before it lets go of
        // the state.
        QObject::connect(state->pump, &QTimer::timeout, state->pump, [raw = state.get()] { raw->feed(); });
        state->pump->start(pumpMilliseconds);
        // The pump's ticks come on this same thread, so none can run before `done` is cleared
        // here.
        std::lock_guard lock(state->mutex);
        state->done = false;
        return true;
    });
}

void AudioOutputQt::write(std::span<const float> samples) {
    std::lock_guard lock(state->mutex);
    if (state->done)
        return;
    auto bytes = reinterpret_cast<const char*>(samples.data());
    state->queue.insert(state->queue.end(), bytes, bytes + samples.size_bytes());
    // `samples` counts all channels: 960 floats in stereo are 480 frames. The division rounds
    // down, so callers pass whole frames to keep the total right.
    state->writtenFrames += static_cast<std::int64_t>(samples.size()) / std::max(state->format.channels, 1);
}

bool AudioOutputQt::waitForRoom(std::size_t samples, std::stop_token stop) {
    throwIfStopped(stop);
    std::unique_lock lock(state->mutex);
    // `samples` is the most that may still be queued, not the free space wanted: 4800 waits until
    // at most 19200 bytes are left. The wait gives false only when a stop was requested and the
    // condition still does not hold.
    if (!state->room.wait(lock, stop,
                          [&] { return state->done || state->queue.size() <= samples * sizeof(float); }))
        throw Cancelled{};
    return !state->done;
}

void AudioOutputQt::finish() {
    std::lock_guard lock(state->mutex);
    // Only a mark: feed() plays out the queue and sets `done` later.
    state->finishing = true;
}

void AudioOutputQt::stop() {
    worker.run([state = state] {
        state->release();
        {
            std::lock_guard lock(state->mutex);
            // Cleared after the release, so samples written in between are dropped as well.
            state->queue.clear();
            state->done = true;
        }
        state->room.notify_all();
    });
}

bool AudioOutputQt::finished() {
    std::lock_guard lock(state->mutex);
    // Also true before the first start() and after one that failed.
    return state->done;
}

} // namespace kestrio
