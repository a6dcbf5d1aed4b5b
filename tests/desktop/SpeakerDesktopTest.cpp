// Real sound: the speaker over QTextToSpeech (speech-dispatcher) and QAudioSink, in a session
// whose PulseAudio default sink is a null sink. parec records the sink's monitor, and the
// recording shows what was heard.

#include "Kestrio/Platform/Linux/AudioOutputQt.h"
#include "Kestrio/Platform/Linux/SpeechEngineQt.h"
#include "Kestrio/Voice/Speaker.h"
#include "Recording.h"
#include "support/ToneFile.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>

namespace kestrio {
namespace {

using namespace std::chrono_literals;

using test::Recording;
using test::recordRate;

// GoogleTest builds a fresh fixture for each test, so no test inherits another's engine, playback
// or recording. The members are made in declaration order: the speaker is built from the engine,
// so the engine has to stay above it.
class SpeakerDesktop : public testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the bodies use the engine pointer
    // without checking it again.
    void SetUp() override {
        ASSERT_TRUE(engine) << "no QTextToSpeech engine plugin loads";
        ASSERT_TRUE(recording.started) << "parec is missing";
        ASSERT_TRUE(recording.waitUntilRecording(20s));
    }

    std::shared_ptr<SpeechEngineQt> engine = SpeechEngineQt::create();
    Speaker speaker{engine, std::make_shared<AudioOutputQt>()};
    // The running test's name keeps recordings apart. current_test_info() is null outside a
    // running test, so this fixture cannot be built elsewhere.
    Recording recording{testing::UnitTest::GetInstance()->current_test_info()->name()};
};

TEST_F(SpeakerDesktop, AWavFilePlaysToItsEnd) {
    auto wav = test::toneFile({SF_FORMAT_WAV | SF_FORMAT_PCM_16, 24000, 1, 1.0, 440, 0.5}, "desktop-wav");
    ASSERT_TRUE(speaker.play(wav));
    EXPECT_TRUE(speaker.waitUntilQuiet(20s));
    // The speaker's own report of quiet is not enough to measure by; the recording must also have
    // caught the sound and 300 ms of silence after it.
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
        // The low byte goes first: 0x1234 is pushed as 0x34, 0x12, and -2 (0xFFFE) as 0xFE, 0xFF.
        bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    }
    // Each sample takes two bytes, so the first 1201-byte chunk holds samples 0 to 599 and the low
    // byte of sample 600, whose high byte opens the second chunk. A reader that dropped or
    // misjoined that byte would garble everything after it. std::min shortens the last chunk to
    // what is left.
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
    // A German sentence must get a German voice, which shows that the choice follows the text's
    // language.
    auto chosen = speaker.voice("Wie exportiere ich dieses Dokument als PDF-Datei auf meinen Schreibtisch?");
    ASSERT_TRUE(chosen);
    EXPECT_TRUE(chosen->language.starts_with("de")) << chosen->language;

    speaker.say("This sentence is read aloud by the speech synthesiser.");
    EXPECT_TRUE(speaker.busy());
    EXPECT_TRUE(speaker.waitUntilQuiet(60s));
    ASSERT_TRUE(recording.waitForSilenceAfterSound(300ms, 20s));
    EXPECT_GE(Recording::audibleMilliseconds(recording.samples()), 1000);
}

TEST_F(SpeakerDesktop, StopSilencesAFileAtOnce) {
    auto wav = test::toneFile({SF_FORMAT_WAV | SF_FORMAT_PCM_16, 24000, 1, 4.0, 440, 0.5}, "stopped");
    ASSERT_TRUE(speaker.play(wav));
    // The loop below measures sound from this sample on, leaving out what was recorded earlier.
    auto before = recording.samples().size();
    // Stop once the tone is being heard.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (Recording::audibleMilliseconds(recording.samples(), before) < 100 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    speaker.stop();
    EXPECT_FALSE(speaker.busy());
    ASSERT_TRUE(recording.waitForSilenceAfterSound(300ms, 20s));
    // The tone lasts 4 seconds and is stopped after roughly 100 ms of sound. The 1500 ms limit
    // leaves room for delay in the recording, yet is far below what playing the whole file would
    // give.
    auto heard = Recording::audibleMilliseconds(recording.samples());
    EXPECT_LT(heard, 1500) << "the queued seconds of the file were not dropped";
}

TEST_F(SpeakerDesktop, AStartCutsOffSpeechInProgress) {
    speaker.say("A long sentence that is cut off almost at once, long before its end is reached.");
    auto wav = test::toneFile({SF_FORMAT_WAV | SF_FORMAT_PCM_16, 24000, 1, 0.2, 440, 0.5}, "cut");
    ASSERT_TRUE(speaker.play(wav));
    // Checked straight after play() returns, without waiting: the speech must already have been
    // stopped by then, not merely be about to stop.
    EXPECT_EQ(engine->state(), SpeechEngine::State::ready);
    EXPECT_TRUE(speaker.waitUntilQuiet(20s));
}

} // namespace
} // namespace kestrio
