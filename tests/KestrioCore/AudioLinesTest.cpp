// The speech lines of a step response against the sample budget of a "pcm" stream.

#include "KestrioCore/AudioLines.h"

#include "KestrioCore/Crypto.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrio {
namespace {

std::string pcmLine(const std::string& bytes) {
    return jsonText(Json{{"pcm", Crypto::base64Encode(Bytes(bytes.begin(), bytes.end()))}});
}

// Chunks of sample bytes against a budget in samples, and what the stream then yields.
struct BudgetRow {
    std::string name;
    // Counted in samples of two bytes each, so the chunk "ab" uses up one.
    std::size_t budget;
    std::vector<std::string> chunks;
    std::vector<std::string> streamed;
    // Whether the stream is finished before any speechEnd line has been taken.
    bool endedByTheBudget;
};

class PcmBudget : public testing::TestWithParam<BudgetRow> {};

TEST_P(PcmBudget, EndsTheStreamThereAndDropsLaterChunks) {
    const auto& row = GetParam();
    AudioLines lines(nullptr, row.budget);
    for (const auto& chunk : row.chunks)
        lines.take(pcmLine(chunk));
    auto speech = lines.audio("speech");
    ASSERT_TRUE(speech);
    const auto& stream = std::get<SpokenAudio::Samples>(speech->value).stream;
    // Has to be checked before the speechEnd below, which finishes the stream in every row.
    EXPECT_EQ(stream->isFinished(), row.endedByTheBudget);
    lines.take(R"({"speechEnd":true})");
    std::vector<std::string> streamed;
    while (auto chunk = stream->next())
        streamed.emplace_back(chunk->begin(), chunk->end());
    EXPECT_EQ(streamed, row.streamed);
}

// In the cut row the budget of 2 samples is 4 bytes: "ab" takes one sample, "cdef" has two but
// only "cd" fits, and "gh" is dropped. Reaching the budget exactly, 1 + 2 = 3, ends the stream at
// once, without waiting for a further chunk.
INSTANTIATE_TEST_SUITE_P(
    Rows, PcmBudget,
    testing::Values(BudgetRow{"belowTheBudget", 4, {"ab", "cd", "ef"}, {"ab", "cd", "ef"}, false},
                    BudgetRow{"exactlyTheBudget", 3, {"ab", "cdef", "gh"}, {"ab", "cdef"}, true},
                    BudgetRow{"aChunkAcrossTheBudgetIsCut", 2, {"ab", "cdef", "gh"}, {"ab", "cd"}, true},
                    BudgetRow{"aFirstChunkPastTheBudget", 1, {"abcdef"}, {"ab"}, true}),
    test::rowName);

} // namespace
} // namespace kestrio
