/*
 * Adds lines to a bare ChatModel and reads them back, to pin down its 60-line limit, the removal
 * of thinking lines and the ids that tell equal lines apart.
 */
#include "Kestrio/AskBar/ChatModel.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrio {
namespace {

using Kind = ChatLine::Kind;

TEST(ChatModel, The61stLineDropsTheOldest) {
    ChatModel model;
    int published = 0;
    // Counts only changes of the lines field. The 61st add also drops a line, yet must publish
    // once, so 61 adds give 61.
    model.observe([&](ChatModel::Field field) { published += field == ChatModel::Field::lines; });
    for (int i = 1; i <= 61; ++i)
        model.add(Kind::guide, std::to_string(i));
    ASSERT_EQ(model.lines().size(), 60u);
    EXPECT_EQ(model.lines().front().text, "2");
    EXPECT_EQ(model.lines().back().text, "61");
    EXPECT_EQ(published, 61);
}

TEST(ChatModel, AddDropsThinkingLinesBeforeCounting) {
    ChatModel model;
    for (int i = 1; i <= 59; ++i)
        model.add(Kind::guide, std::to_string(i));
    // A thinking line becomes the 60th. Trimming before removing it would see 61 lines and lose
    // "1".
    model.setLines([&] {
        auto lines = model.lines();
        lines.push_back(ChatLine::make(Kind::thinking, ""));
        return lines;
    }());
    ASSERT_EQ(model.lines().size(), 60u);
    model.add(Kind::success, "done");
    ASSERT_EQ(model.lines().size(), 60u);
    EXPECT_EQ(model.lines().front().text, "1");
    for (const auto& line : model.lines())
        EXPECT_NE(line.kind, Kind::thinking);
}

TEST(ChatModel, EveryLineHasAFreshId) {
    ChatModel model;
    model.add(Kind::user, "same");
    model.add(Kind::user, "same");
    EXPECT_FALSE(model.lines()[0].id.isNull());
    EXPECT_NE(model.lines()[0].id, model.lines()[1].id);
    EXPECT_NE(model.lines()[0], model.lines()[1]);
}

} // namespace
} // namespace kestrio
