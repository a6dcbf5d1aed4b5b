#pragma once
// parec recording the session's null sink monitor (KESTRIO_SESSION_AUDIO=1), and what the
// recording shows was heard: sound at all, or one tone.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace kestrio::test {

constexpr int recordRate = 24000;
constexpr int window = recordRate / 100; // 10 ms

// parec writing the null sink's monitor as raw 16-bit mono samples into a file.
class Recording {
public:
    explicit Recording(const std::string& name)
        : path(std::filesystem::path(testing::TempDir()) / ("kestrio-recording-" + name + ".raw")) {
        std::filesystem::remove(path);
        std::string file = path.string();
        const char* argv[] = {
            "parec",        "--device=nullsink.monitor", "--raw",      "--format=s16le", "--rate=24000",
            "--channels=1", "--latency-msec=20",         file.c_str(), nullptr};
        started = posix_spawnp(&pid, "parec", nullptr, nullptr, const_cast<char**>(argv), environ) == 0;
    }
    ~Recording() {
        if (started) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::filesystem::remove(path);
    }

    std::vector<std::int16_t> samples() const {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::vector<std::int16_t> result(bytes.size() / 2);
        for (std::size_t i = 0; i < result.size(); ++i)
            result[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                                  (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
        return result;
    }

    // Milliseconds of 10 ms windows that are clearly not silent.
    static int audibleMilliseconds(const std::vector<std::int16_t>& samples, std::size_t from = 0) {
        int audible = 0;
        for (std::size_t start = from; start + window <= samples.size(); start += window) {
            double sum = 0;
            for (std::size_t i = start; i < start + window; ++i)
                sum += double(samples[i]) * samples[i];
            if (std::sqrt(sum / window) > 300)
                audible += 10;
        }
        return audible;
    }

    // Milliseconds of 20 ms blocks whose sound is mostly a tone of `hertz` (a Goertzel filter's
    // share of the block's energy), so two tones 200 Hz or more apart are told apart.
    static int toneMilliseconds(const std::vector<std::int16_t>& samples, double hertz) {
        constexpr std::size_t block = recordRate / 50;
        const double coefficient = 2 * std::cos(2 * M_PI * hertz / recordRate);
        int heard = 0;
        for (std::size_t start = 0; start + block <= samples.size(); start += block) {
            double energy = 0, previous = 0, beforePrevious = 0;
            for (std::size_t i = start; i < start + block; ++i) {
                const double value = samples[i];
                energy += value * value;
                const double current = value + coefficient * previous - beforePrevious;
                beforePrevious = previous;
                previous = current;
            }
            const double power = previous * previous + beforePrevious * beforePrevious -
                                 coefficient * previous * beforePrevious;
            if (std::sqrt(energy / block) > 300 && 2 * power / (block * energy) > 0.5)
                heard += 20;
        }
        return heard;
    }

    // The recording runs and has captured `milliseconds` of sound after the last audible window,
    // so nothing heard is still in parec's buffers. Polls the file: parec tells no one.
    bool waitForSilenceAfterSound(std::chrono::milliseconds milliseconds, std::chrono::seconds bound) const {
        auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            auto all = samples();
            std::size_t last = 0;
            bool any = false;
            for (std::size_t start = 0; start + window <= all.size(); start += window)
                if (audibleMilliseconds({all.begin() + static_cast<std::ptrdiff_t>(start),
                                         all.begin() + static_cast<std::ptrdiff_t>(start + window)}) > 0) {
                    last = start;
                    any = true;
                }
            if (any && all.size() - last > static_cast<std::size_t>(milliseconds.count() * recordRate / 1000))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // parec is connected once the monitor's silence starts arriving.
    bool waitUntilRecording(std::chrono::seconds bound) const {
        auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code error;
            if (std::filesystem::file_size(path, error) > 4800 && !error)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    bool started = false;

private:
    std::filesystem::path path;
    pid_t pid = 0;
};

} // namespace kestrio::test
