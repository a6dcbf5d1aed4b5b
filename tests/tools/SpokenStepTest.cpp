// The lines after a step: its sign spoken in chunks by espeak-ng, the look-ahead's sign as a file.

#include "tools/stepd/SpokenStep.h"

#include "KestrioCore/Crypto.h"

#include <gtest/gtest.h>
#include <stop_token>
#include <string>
#include <vector>

namespace kestrio::test {
namespace {

using namespace stepd;

DesktopStep pointWithLookAhead() {
    return DesktopStep::point(PointStep{.sign = "Open the View menu",
                                        .expect = {.type = "click"},
                                        .ref = "e4",
                                        .next = LookAhead{"Line Numbers", "Click Line Numbers"}});
}

// Returns the name of the first key in a line's JSON object. The speech lines are told apart by
// that name, as in "pcm" for {"pcm":"AAAA"}. The line must hold a non-empty object, since there is
// no key to read at the end position.
std::string keyOf(const std::string& line) {
    return parseJson(line).begin().key();
}

TEST(SpokenStep, StepLineCarriesTheLookAheadTheRecordLeavesOut) {
    const Json line = parseJson(stepLine(pointWithLookAhead()));
    EXPECT_EQ(line["step"]["next"], (Json{{"name", "Line Numbers"}, {"sign", "Click Line Numbers"}}));
    EXPECT_EQ(decodeText<DesktopStepResponse>(stepLine(pointWithLookAhead())).step, pointWithLookAhead());
}

TEST(SpokenStep, StreamsTheSignInChunksThenEndsThenSendsTheLookAheadAsAWavFile) {
    SpokenSign voice;
    std::vector<std::string> lines;
    speechLines(voice, pointWithLookAhead(), "en-US", true,
                [&lines](std::string line) { lines.push_back(line); });
    ASSERT_GE(lines.size(), 4u);
    // Adding 2 to i, not taking 2 from size(), avoids unsigned wrap-around. With four lines, 0 and
    // 1 must be "pcm", 2 is the end marker and 3 the look-ahead.
    for (std::size_t i = 0; i + 2 < lines.size(); ++i)
        EXPECT_EQ(keyOf(lines[i]), "pcm") << i;
    EXPECT_EQ(lines[lines.size() - 2], "{\"speechEnd\":true}\n");
    const Json next = parseJson(lines.back());
    ASSERT_TRUE(next.contains("next"));
    EXPECT_EQ(next["next"]["format"], "wav");
    const auto wav = Crypto::base64Decode(next["next"]["audio"].get<std::string>());
    ASSERT_TRUE(wav);
    // The file must exceed 44 + 6000 = 6044 bytes, so a WAV header without sound fails. It also
    // keeps the 12-byte reads below in range.
    ASSERT_GT(wav->size(), 44u + 24'000u / 4);
    EXPECT_EQ(std::string(wav->begin(), wav->begin() + 4), "RIFF");
    EXPECT_EQ(std::string(wav->begin() + 8, wav->begin() + 12), "WAVE");
}

TEST(SpokenStep, AStopEndsTheSpeechAfterTheChunkBeingMade) {
    SpokenSign voice;
    std::stop_source stop;
    std::vector<std::string> lines;
    speechLines(
        voice, DesktopStep::done("You're all set. The line numbers now show in every window you open."), "en",
        true,
        [&](std::string line) {
            lines.push_back(line);
            // The stop is requested while the first line is being delivered, so speech is already
            // under way. Later calls repeat the request harmlessly.
            stop.request_stop();
        },
        stop.get_token());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(keyOf(lines[0]), "pcm");
    EXPECT_LE(lines.size(), 3u);
}

TEST(SpokenStep, NoVoiceForTheLanguageGivesNoLines) {
    SpokenSign voice;
    // An unknown language gives no voice, while "de-AT" falls back to plain "de" and "en-US" keeps
    // its region in lower case.
    EXPECT_FALSE(voice.voiceFor("yo"));
    EXPECT_EQ(voice.voiceFor("de-AT"), "de");
    EXPECT_EQ(voice.voiceFor("en-US"), "en-us");
    std::vector<std::string> lines;
    speechLines(voice, pointWithLookAhead(), "yo", true,
                [&lines](std::string line) { lines.push_back(line); });
    // Not even the speechEnd marker or the look-ahead may be sent here.
    EXPECT_TRUE(lines.empty());
}

} // namespace
} // namespace kestrio::test
