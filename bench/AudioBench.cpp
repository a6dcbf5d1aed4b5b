// How much memory service audio takes on its way to the output: a small FLAC file that decodes
// to tens of millions of samples, a long file within the budget, and "pcm" lines that nobody
// plays. Each figure is the growth of the process's peak resident size over the run
// (VmHWM after resetting it, minus the resident size before), next to what the decoded audio
// would take whole.

#include "Kestrio/Platform/Simulated/SpeechEngineSimulated.h"
#include "Kestrio/Voice/AudioFile.h"
#include "Kestrio/Voice/Speaker.h"
#include "KestrioCore/AudioLines.h"
#include "KestrioCore/Crypto.h"
#include "support/ToneFile.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>

namespace {

using namespace kestrio;

constexpr double megabyte = 1024.0 * 1024.0;

double statusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":"))
            return std::stod(line.substr(field.size() + 1));
    return 0;
}

// The peak resident size from here on, less the resident size now.
class PeakGrowth {
public:
    PeakGrowth() {
        std::ofstream("/proc/self/clear_refs") << "5";
        before = statusKilobytes("VmRSS");
    }
    double megabytes() const { return (statusKilobytes("VmHWM") - before) / 1024.0; }

private:
    double before = 0;
};

// Plays at once: whatever is written has been heard.
class InstantOutput : public AudioOutput {
public:
    bool start(PcmFormat) override { return true; }
    void write(std::span<const float> samples) override { written += samples.size(); }
    bool waitForRoom(std::size_t, std::stop_token) override { return true; }
    void finish() override {}
    void stop() override {}
    bool finished() override { return true; }
    std::atomic<std::size_t> written = 0;
};

// Ten seconds of silence at 384 kHz in eight channels: 30.7 million samples in about 32 KB.
const Bytes& hostileFlac() {
    static const Bytes bytes =
        test::toneFile({SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 384000, 8, 10.0, 440, 0.0}, "bench-hostile.flac");
    return bytes;
}

// Four and a half minutes of a quiet 48 kHz stereo tone: 25.9 million samples, within the budget.
const Bytes& longFlac() {
    static const Bytes bytes =
        test::toneFile({SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2, 270.0, 220, 0.1}, "bench-long.flac");
    return bytes;
}

void AudioFileRefusesHostileFlac(benchmark::State& state) {
    const auto& bytes = hostileFlac();
    double peak = 0;
    for (auto _ : state) {
        PeakGrowth growth;
        benchmark::DoNotOptimize(AudioFile::open(bytes));
        peak = std::max(peak, growth.megabytes());
    }
    state.counters["fileKB"] = static_cast<double>(bytes.size()) / 1024.0;
    state.counters["decodedMB"] = 384000.0 * 8 * 10 * sizeof(float) / megabyte;
    state.counters["peakGrowthMB"] = peak;
}
BENCHMARK(AudioFileRefusesHostileFlac)->Unit(benchmark::kMillisecond)->Iterations(3);

void SpeakerPlaysLongFile(benchmark::State& state) {
    const auto& bytes = longFlac();
    auto output = std::make_shared<InstantOutput>();
    Speaker speaker(std::make_shared<SpeechEngineSimulated>(), output);
    double peak = 0;
    double counting = 0;
    for (auto _ : state) {
        PeakGrowth growth;
        auto start = std::chrono::steady_clock::now();
        bool started = speaker.play(bytes);
        counting = std::max(
            counting,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!started || !speaker.waitUntilQuiet(std::chrono::minutes(1)))
            state.SkipWithError("the file did not play");
        peak = std::max(peak, growth.megabytes());
    }
    // play() itself counts the frames before it returns; the rest is decoded while it plays.
    state.counters["playCallMs"] = counting;
    state.counters["fileMB"] = static_cast<double>(bytes.size()) / megabyte;
    state.counters["decodedMB"] = static_cast<double>(output->written) /
                                  static_cast<double>(state.iterations()) * sizeof(float) / megabyte;
    state.counters["peakGrowthMB"] = peak;
}
BENCHMARK(SpeakerPlaysLongFile)->Unit(benchmark::kMillisecond)->Iterations(3);

// 100 lines of 1 MB of samples each, taken while no one reads the stream.
void AudioLinesHoldsUnplayedPcm(benchmark::State& state) {
    const std::string line = jsonText(Json{{"pcm", Crypto::base64Encode(Bytes(std::size_t{1} << 20, 0x10))}});
    constexpr int lines = 100;
    double peak = 0;
    for (auto _ : state) {
        PeakGrowth growth;
        {
            AudioLines audio(nullptr);
            for (int i = 0; i < lines; ++i)
                audio.take(line);
            benchmark::DoNotOptimize(audio.audio("speech"));
            peak = std::max(peak, growth.megabytes());
        }
    }
    state.counters["offeredMB"] = lines;
    state.counters["budgetMB"] = 2.0 * AudioLines::maxSamples / megabyte;
    state.counters["peakGrowthMB"] = peak;
}
BENCHMARK(AudioLinesHoldsUnplayedPcm)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
