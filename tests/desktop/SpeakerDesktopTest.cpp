// Real sound: the speaker over QTextToSpeech (speech-dispatcher) and QAudioSink, in a session
// whose PulseAudio default sink is a null sink. parec records the sink's monitor, and the
// recording shows what was heard.

#include "Kestrio/Platform/Linux/AudioOutputQt.h"
#include "Kestrio/Platform/Linux/SpeechEngineQt.h"
#include "Kestrio/Voice/Speaker.h"
#include "support/ToneFile.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// Measures playback by counting the loud 10 ms windows in a recording of the sink. The fixture
// starts the recorder as it is built, and its SetUp holds the test back until samples reach the
// file, so the first sound is not missed. A measuring test then starts playback, waits for the
// speaker to go quiet or stops it, waits again until the recording shows silence after the sound,
// and only then counts. The second wait matters because sound the speaker has finished with can
// still be on its way through parec.
extern char** environ;

namespace kestrio {
namespace {

using namespace std::chrono_literals;

// Must equal the --rate given to parec below, since sample counts are turned into time with it.
constexpr int recordRate = 24000;
constexpr int window = recordRate / 100; // 10 ms

// parec writing the null sink's monitor as raw 16-bit mono samples into a file.
class Recording {
public:
    explicit Recording(const std::string& name)
        : path(std::filesystem::path(testing::TempDir()) / ("kestrio-recording-" + name + ".raw")) {
        // A file left by an earlier run would otherwise count as captured sound and end
        // waitUntilRecording too early.
        std::filesystem::remove(path);
        std::string file = path.string();
        const char* argv[] = {
            "parec",        "--device=nullsink.monitor", "--raw",      "--format=s16le", "--rate=24000",
            "--channels=1", "--latency-msec=20",         file.c_str(), nullptr};
        // posix_spawnp returns 0 on success, so pid holds a child to stop only when started is
        // true.
        started = posix_spawnp(&pid, "parec", nullptr, nullptr, const_cast<char**>(argv), environ) == 0;
    }
    ~Recording() {
        if (started) {
            kill(pid, SIGTERM);
            // Reaps the child, so parec has ended before its file is removed.
            waitpid(pid, nullptr, 0);
        }
        std::filesystem::remove(path);
    }

    // Rereads the whole file on every call, since parec keeps appending. Samples are
    // little-endian: bytes 0x34 0x12 give 0x1234. An odd last byte, from a sample half written, is
    // dropped by the division, and a file that can't be opened gives an empty result.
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
        // Windows are counted from `from`, and an incomplete last one is ignored. A tone that
        // starts inside a window can touch one more than its length suggests: one second may count
        // as 1010 ms.
        for (std::size_t start = from; start + window <= samples.size(); start += window) {
            double sum = 0;
            for (std::size_t i = start; i < start + window; ++i)
                sum += double(samples[i]) * samples[i];
            // Root mean square of the window, on the 16-bit scale. A sine with a peak of 16000 has
            // about 11300, far above the limit.
            if (std::sqrt(sum / window) > 300)
                audible += 10;
        }
        return audible;
    }

    // The recording runs and has captured `milliseconds` of sound after the last audible window,
    // so nothing heard is still in parec's buffers. Polls the file: parec tells no one.
    bool waitForSilenceAfterSound(std::chrono::milliseconds milliseconds, std::chrono::seconds bound) const {
        auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            auto all = samples();
            std::size_t last = 0;
            // Tells "no sound yet" from sound in the very first window, as last is 0 in both
            // cases.
            bool any = false;
            for (std::size_t start = 0; start + window <= all.size(); start += window)
                if (audibleMilliseconds({all.begin() + static_cast<std::ptrdiff_t>(start),
                                         all.begin() + static_cast<std::ptrdiff_t>(start + window)}) > 0) {
                    last = start;
                    any = true;
                }
            // For 300 ms this asks for more than 7200 samples counted from the start of the last
            // audible window. A pause that long inside the sound would pass too, so call it once
            // playback has ended.
            if (any && all.size() - last > static_cast<std::size_t>(milliseconds.count() * recordRate / 1000))
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // parec is connected once the monitor's silence starts arriving.
    bool waitUntilRecording(std::chrono::seconds bound) const {
        auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code error;
            // 4800 bytes are 2400 samples, or 100 ms. On failure file_size returns the largest
            // value, which would pass the comparison, hence the check of error after it.
            if (std::filesystem::file_size(path, error) > 4800 && !error)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    bool started = false;

private:
    std::filesystem::path path;
    pid_t pid = 0;
};

class SpeakerDesktop : public testing::Test {
protected:
    // The members are built before this runs, so their failures are reported here; a failed
    // assertion keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(engine) << "no QTextToSpeech engine plugin loads";
        ASSERT_TRUE(recording.started) << "parec is missing";
        ASSERT_TRUE(recording.waitUntilRecording(20s));
    }

    // Declared ahead of speaker, which is initialised from it.
    std::shared_ptr<SpeechEngineQt> engine = SpeechEngineQt::create();
    Speaker speaker{engine, std::make_shared<AudioOutputQt>()};
    Recording recording{testing::UnitTest::GetInstance()->current_test_info()->name()};
};

TEST_F(SpeakerDesktop, AWavFilePlaysToItsEnd) {
    auto wav = test::toneFile({SF_FORMAT_WAV | SF_FORMAT_PCM_16, 24000, 1, 1.0, 440, 0.5}, "desktop-wav");
    ASSERT_TRUE(speaker.play(wav));
    EXPECT_TRUE(speaker.waitUntilQuiet(20s));
    ASSERT_TRUE(recording.waitForSilenceAfterSound(300ms, 20s));
    auto heard = Recording::audibleMilliseconds(recording.samples());
    // One second of tone, with no tail cut off.
    EXPECT_GE(heard, 950);
    EXPECT_LE(heard, 1100);
}

TEST_F(SpeakerDesktop, StreamedSamplesPlayAsTheyArrive) {
    auto stream = std::make_shared<ByteStream>();
    ASSERT_TRUE(speaker.play(stream));
    // Two seconds of 16-bit samples in chunks of odd sizes, so samples split across chunks, all
    // pushed at once: the feeder waits for the sink to drain its queue.
    Bytes bytes;
    for (int i = 0; i < 2 * recordRate; ++i) {
        auto value = static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * 330 * i / recordRate));
        bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    }
    // 96000 bytes make 79 chunks of 1201 and a last one of 1121, which std::min keeps inside the
    // buffer.
    for (std::size_t at = 0; at < bytes.size(); at += 1201)
        stream->push(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           bytes.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1201, bytes.size()))));
    stream->finish();
    EXPECT_TRUE(speaker.waitUntilQuiet(20s));
    ASSERT_TRUE(recording.waitForSilenceAfterSound(300ms, 20s));
    auto heard = Recording::audibleMilliseconds(recording.samples());
    EXPECT_GE(heard, 1950);
    EXPECT_LE(heard, 2100);
}

TEST_F(SpeakerDesktop, SayMakesTheEngineSpeak) {
    EXPECT_EQ(engine->engine(), "speechd");
    auto voices = engine->voices();
    EXPECT_GT(voices.size(), 10u);
    // A German sentence must pick a German voice, so the session needs one installed.
    auto chosen = speaker.voice("Wie exportiere ich dieses Dokument als PDF-Datei auf meinen Schreibtisch?");
    ASSERT_TRUE(chosen);
    EXPECT_TRUE(chosen->language.starts_with("de")) << chosen->language;

    speaker.say("This sentence is read aloud by the speech synthesiser.");
    EXPECT_TRUE(speaker.busy());
    EXPECT_TRUE(speaker.waitUntilQuiet(60s));
    ASSERT_TRUE(recording.waitForSilenceAfterSound(300ms, 20s));
    // Only a lower bound, as the length of speech and its pauses depend on the voice.
    EXPECT_GE(Recording::audibleMilliseconds(recording.samples()), 1000);
}

TEST_F(SpeakerDesktop, StopSilencesAFileAtOnce) {
    auto wav = test::toneFile({SF_FORMAT_WAV | SF_FORMAT_PCM_16, 24000, 1, 4.0, 440, 0.5}, "stopped");
    ASSERT_TRUE(speaker.play(wav));
    auto before = recording.samples().size();
    // Stop once the tone is being heard.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    // Counts only what was recorded after `before`. If no sound comes, the loop ends at the
    // deadline and the wait for silence below fails.
    while (Recording::audibleMilliseconds(recording.samples(), before) < 100 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    speaker.stop();
    EXPECT_FALSE(speaker.busy());
    ASSERT_TRUE(recording.waitForSilenceAfterSound(300ms, 20s));
    auto heard = Recording::audibleMilliseconds(recording.samples());
    // Played to its end, the tone would give about 4000 ms. The margin above the first 100 ms
    // leaves room for polling and audio latency.
    EXPECT_LT(heard, 1500) << "the queued seconds of the file were not dropped";
}

TEST_F(SpeakerDesktop, AStartCutsOffSpeechInProgress) {
    speaker.say("A long sentence that is cut off almost at once, long before its end is reached.");
    auto wav = test::toneFile({SF_FORMAT_WAV | SF_FORMAT_PCM_16, 24000, 1, 0.2, 440, 0.5}, "cut");
    ASSERT_TRUE(speaker.play(wav));
    // Checked right after play returns, with no wait, so play itself must have ended the speech.
    EXPECT_EQ(engine->state(), SpeechEngine::State::ready);
    EXPECT_TRUE(speaker.waitUntilQuiet(20s));
}

} // namespace
} // namespace kestrio
