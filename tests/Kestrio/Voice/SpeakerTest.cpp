// The speaker over simulated backends: what each start stops, files and streams reaching the
// output, and calls from two threads at once.

#include "Kestrio/Voice/Speaker.h"
#include "Kestrio/Platform/Simulated/AudioOutputSimulated.h"
#include "Kestrio/Platform/Simulated/SpeechEngineSimulated.h"
#include "support/Gate.h"
#include "support/ToneFile.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <thread>

namespace kestrio {
namespace {

using namespace std::chrono_literals;

// The upper limit for waits that should succeed. They return as soon as their condition holds, so
// it costs time only when a test fails.
constexpr auto bound = 10s;

// The test keeps its own pointers to the simulated engine and output to steer and inspect them
// while the speaker uses them. Both must be declared before the speaker, which is initialised from
// them.
class SpeakerTest : public testing::Test {
protected:
    std::shared_ptr<SpeechEngineSimulated> engine = std::make_shared<SpeechEngineSimulated>(std::vector{
        SpeechVoice{"English+Adam", "en-GB/English+Adam", "en-GB"},
        SpeechVoice{"German+Adam", "de-DE/German+Adam", "de-DE"},
    });
    std::shared_ptr<AudioOutputSimulated> output = std::make_shared<AudioOutputSimulated>();
    Speaker speaker{engine, output};
    std::shared_ptr<ByteStream> stream = std::make_shared<ByteStream>();

    // Adds up floats over all channels, so a stereo frame counts twice: 0.25 s at 16 kHz in stereo
    // gives 8000.
    std::size_t framesWritten() const {
        std::size_t n = 0;
        for (const auto& write : output->writes())
            n += write.size();
        return n;
    }
};

TEST_F(SpeakerTest, SaysATextInAVoiceOfItsLanguage) {
    speaker.say("Öffnen Sie das Menü Datei und wählen Sie dort den Eintrag Exportieren als PDF.");
    ASSERT_EQ(engine->said().size(), 1u);
    ASSERT_TRUE(engine->said()[0].voice);
    EXPECT_EQ(engine->said()[0].voice->name, "German+Adam");
    // Speech stays in progress until the test calls finishSpeaking, so this holds however slow the
    // run is.
    EXPECT_TRUE(speaker.busy());
    engine->finishSpeaking();
    EXPECT_TRUE(speaker.waitUntilQuiet(bound));
}

TEST_F(SpeakerTest, SaysWithTheEngineDefaultWhenNoVoiceFits) {
    speaker.say("この文書をPDFとして書き出すには、ファイルメニューを開いて書き出しを選びます。");
    ASSERT_EQ(engine->said().size(), 1u);
    // Neither voice speaks Japanese. An empty voice leaves the choice to the engine.
    EXPECT_FALSE(engine->said()[0].voice);
}

TEST_F(SpeakerTest, PlaysAFileToTheOutputAndFallsQuietWhenItEnds) {
    auto wav = test::toneFile({SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 2, 0.25}, "speaker-file");
    speaker.say("Speech before the file");
    EXPECT_TRUE(speaker.play(wav));
    // Starting the file has ended the speech; the two are not heard together.
    EXPECT_EQ(engine->state(), SpeechEngine::State::ready);
    EXPECT_EQ(output->playing(), (PcmFormat{16000, 2}));
    EXPECT_TRUE(speaker.waitUntilQuiet(bound));
    EXPECT_EQ(framesWritten(), 16000u / 4 * 2);
}

TEST_F(SpeakerTest, AFileReachesTheOutputABlockAtATimeAsItPlays) {
    // Four seconds of 48 kHz stereo: 384000 samples.
    auto wav = test::toneFile({SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, 4.0}, "speaker-blocks");
    // A held output does not drain, so the feeder fills the queue and blocks. Without the hold the
    // whole file could pass through before the checks below.
    output->hold(true);
    ASSERT_TRUE(speaker.play(wav));
    ASSERT_TRUE(output->waitForBlockedWriter(bound));
    // Half a second ahead and one block of 4096 frames at most.
    EXPECT_LE(output->mostQueued(), 48000u + 2 * 4096);
    EXPECT_LT(framesWritten(), 384000u / 4);
    EXPECT_TRUE(speaker.busy());
    output->hold(false);
    EXPECT_TRUE(speaker.waitUntilQuiet(bound));
    EXPECT_EQ(framesWritten(), 384000u);
}

TEST_F(SpeakerTest, AFileThatDecodesPastTheBudgetIsRefusedBeforeAnythingStarts) {
    // About 32 KB of FLAC silence that decode to 30.7 million samples.
    auto flac =
        test::toneFile({SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 384000, 8, 10.0, 440, 0.0}, "speaker-hostile");
    ASSERT_LT(flac.size(), 64u * 1024);
    speaker.say("Speech before the file");
    EXPECT_FALSE(speaker.play(flac));
    // The file is decoded and refused before the output is asked to start.
    EXPECT_EQ(output->starts(), 0);
    EXPECT_FALSE(speaker.busy());
    EXPECT_EQ(engine->stops(), 1) << "the refused file still silenced what was heard";
}

TEST_F(SpeakerTest, BytesThatAreNotAudioPlayNothingAndStopWhatPlayed) {
    EXPECT_TRUE(speaker.play(stream));
    EXPECT_FALSE(speaker.play(Bytes{'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'}));
    EXPECT_FALSE(output->playing());
    EXPECT_FALSE(speaker.busy());
    EXPECT_FALSE(stream->isFinished()); // the stream belongs to its producer
}

TEST_F(SpeakerTest, AnOutputThatWillNotStartMakesBothPlayCallsFalse) {
    output->refuseStart(true);
    EXPECT_FALSE(speaker.play(test::toneFile({SF_FORMAT_WAV | SF_FORMAT_PCM_16}, "refused")));
    EXPECT_FALSE(speaker.play(stream));
    EXPECT_FALSE(speaker.busy());
    // Refused attempts count as starts too, so both calls did get as far as the output.
    EXPECT_EQ(output->starts(), 2);
}

TEST_F(SpeakerTest, FeedsStreamedChunksAsTheyArriveCarryingTheOddByte) {
    ASSERT_TRUE(speaker.play(stream));
    EXPECT_EQ(output->playing(), (PcmFormat{24000, 1}));
    stream->push({0x00, 0x80, 0xFF});
    // Waiting after each push keeps every chunk a write of its own, which the grouping compared
    // below depends on.
    ASSERT_TRUE(output->waitForWrites(1, bound));
    stream->push({0x7F, 0x00, 0x00});
    ASSERT_TRUE(output->waitForWrites(2, bound));
    stream->push({0x00, 0x40});
    ASSERT_TRUE(output->waitForWrites(3, bound));
    // The first chunk gives 0x8000 and holds back 0xFF; the second completes it to 0x7FFF and adds
    // a zero; the third is 0x4000, or 16384 / 32768 = 0.5.
    EXPECT_EQ(output->writes(), (std::vector<std::vector<float>>{{-1.0f}, {32767 / 32768.0f, 0.0f}, {0.5f}}));
    // All samples are written, but an unfinished stream may still bring more, so the speaker stays
    // busy until finish.
    EXPECT_TRUE(speaker.busy());
    stream->finish();
    EXPECT_TRUE(speaker.waitUntilQuiet(bound));
}

TEST_F(SpeakerTest, ALongChunkReachesTheOutputInBlocksAndStopEndsAWaitingFeeder) {
    // Five seconds of samples in one chunk, as one line of the response may carry them.
    output->hold(true);
    ASSERT_TRUE(speaker.play(stream));
    // 240000 bytes, which is 120000 samples at two bytes each.
    stream->push(Bytes(2 * 24000 * 5, 0x10));
    ASSERT_TRUE(output->waitForBlockedWriter(bound));
    // Mono, so half a second is 12000 samples, plus one block of 4096.
    EXPECT_LE(output->mostQueued(), 12000u + 4096);
    EXPECT_LT(framesWritten(), 24000u);
    speaker.stop(); // returns although the feeder waits for room
    EXPECT_FALSE(output->playing());
    EXPECT_FALSE(speaker.busy());
}

TEST_F(SpeakerTest, AStreamThatNeverYieldsStillStartsAndStopEndsIt) {
    EXPECT_TRUE(speaker.play(stream));
    EXPECT_TRUE(output->writes().empty());
    EXPECT_TRUE(speaker.busy());
    // Running out of time answers false; only a requested stop throws.
    EXPECT_FALSE(speaker.waitUntilQuiet(50ms));
    speaker.stop(); // returns although the stream never yields
    EXPECT_FALSE(output->playing());
    EXPECT_FALSE(speaker.busy());
}

TEST_F(SpeakerTest, SayDuringAStreamCutsItOffAndCancelsTheFeeding) {
    ASSERT_TRUE(speaker.play(stream));
    stream->push({0x00, 0x10});
    ASSERT_TRUE(output->waitForWrites(1, bound));
    speaker.say("Click the Export button");
    EXPECT_FALSE(output->playing());
    // Chunks after the cut reach no one, even when the output starts again.
    stream->push({0x00, 0x20});
    ASSERT_TRUE(
        speaker.play(test::toneFile({SF_FORMAT_WAV | SF_FORMAT_PCM_16, 24000, 1, 0.01}, "after-cut")));
    // 0.01 s at 24 kHz is 240 samples. Each push to the cut stream carried a single sample, so a
    // write of another size would show it leaking through.
    for (const auto& write : output->writes())
        EXPECT_EQ(write.size(), 240u);
    EXPECT_EQ(engine->said().size(), 1u);
    EXPECT_EQ(engine->stops(), 1);
}

TEST_F(SpeakerTest, WaitingForQuietEndsWhenStopped) {
    speaker.say("A long text that takes its time");
    std::stop_source stop;
    test::Gate waited;
    std::jthread waiter([&] {
        // Nothing finishes the speech, and 600 s is far beyond the 10 s allowed at the gate, so
        // only the stop request can end this wait in time. The request may come before or after
        // the wait begins, and both must throw.
        EXPECT_THROW(speaker.waitUntilQuiet(600s, stop.get_token()), Cancelled);
        waited.open();
    });
    stop.request_stop();
    EXPECT_TRUE(waited.waitFor(10));
}

TEST_F(SpeakerTest, TheGuideThreadAndTheGuiThreadCanCrossWithoutRaces) {
    auto wav = test::toneFile({SF_FORMAT_WAV | SF_FORMAT_PCM_16, 24000, 1, 0.01}, "crossing");
    std::jthread guide([&] {
        // Three bytes are one sample and a pending byte. Even rounds leave the stream unfinished,
        // so its feeding ends only when another call cuts it off. Results are ignored because the
        // other thread may step in at any point.
        for (int i = 0; i < 50; ++i) {
            auto samples = std::make_shared<ByteStream>();
            speaker.play(samples);
            samples->push({0x01, 0x02, 0x03});
            if (i % 2)
                samples->finish();
            speaker.waitUntilQuiet(1ms);
        }
    });
    for (int i = 0; i < 50; ++i) {
        speaker.say("Step " + std::to_string(i));
        speaker.play(wav);
        speaker.busy();
        speaker.stop();
    }
    // The guide thread must be done before the last stop, or it could start another stream after
    // it and leave the speaker busy.
    guide.join();
    speaker.stop();
    EXPECT_FALSE(speaker.busy());
}

} // namespace
} // namespace kestrio
