/*
 * Drives the chat view from both ends: tests change the model and read the widgets, or click the
 * widgets and read what reaches the model's callbacks. The fixture ties one model to one view and
 * records each submitted text. Model changes must show in the widgets at once, since only the
 * scrolling test runs the event loop. The last test needs no view and measures bubble rectangles
 * directly.
 */
#include "Kestrio/AskBar/ChatView.h"

#include "Kestrio/AskBar/ChatLineDelegate.h"
#include "Kestrio/AskBar/ChatLineList.h"
#include "support/RowName.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrio {
namespace {

using Kind = ChatLine::Kind;

class ChatViewTest : public testing::Test {
protected:
    // Runs after the view is built, so the view has to look up onSubmit when something is sent,
    // not keep a copy from its own construction.
    ChatViewTest() {
        model.onSubmit = [this](const std::string& text) { submitted.push_back(text); };
    }

    // The buttons a person sees; replaced ones go on the next turn of the event loop.
    QList<QPushButton*> buttons(QWidget& in) {
        QList<QPushButton*> shown;
        // Asks isHidden, not isVisible: a child of a window that was never shown is not visible,
        // so isVisible would leave this list empty in tests that don't call show().
        for (auto* button : in.findChildren<QPushButton*>())
            if (!button->isHidden())
                shown.push_back(button);
        return shown;
    }

    ChatModel model;
    std::vector<std::string> submitted;
    // Declared after the model, so it is built after it and destroyed before it.
    ChatView view{model};
};

struct SendRow : test::NamedRow {
    std::string text;
    bool enabled;
    // What one activation sends. The test activates twice, so it expects this list two times over.
    std::vector<std::string> sent;
};

class SendButtonTest : public ChatViewTest, public testing::WithParamInterface<SendRow> {};

TEST_P(SendButtonTest, IsEnabledOnTheUntrimmedTextAndSendsItTrimmed) {
    model.setText(GetParam().text);
    EXPECT_EQ(view.sendButton().isEnabled(), GetParam().enabled);
    EXPECT_EQ(view.input().text().toStdString(), GetParam().text);
    view.sendButton().click();
    // Emitted directly, so no focus or key event is needed. It also bypasses the disabled button:
    // for empty text the click does nothing, and this path must refuse to send by itself.
    emit view.input().returnPressed();
    std::vector<std::string> twice = GetParam().sent;
    twice.insert(twice.end(), GetParam().sent.begin(), GetParam().sent.end());
    EXPECT_EQ(submitted, twice);
    EXPECT_EQ(model.text(), GetParam().text) << "the ask bar clears the field, not the view";
}

// A text of spaces enables the button yet sends nothing, because the trimmed text is empty. The
// last row shows that trimming takes in a no-break space and a line separator, not just ASCII
// blanks.
INSTANTIATE_TEST_SUITE_P(
    ChatView, SendButtonTest,
    testing::Values(SendRow{"empty", "", false, {}}, SendRow{"spacesOnly", "   ", true, {}},
                    SendRow{"lineBreaksAround", " \n Export as PDF\t\n", true, {"Export as PDF"}},
                    SendRow{"unicodeSpaces", "\u00A0Rotate\u2028", true, {"Rotate"}}),
    test::rowName);

TEST_F(ChatViewTest, TheWelcomeBlockShowsUntilTheFirstLine) {
    EXPECT_FALSE(view.welcomeBlock().isHidden());
    EXPECT_TRUE(view.conversation().isHidden());
    auto examples = buttons(view.welcomeBlock());
    ASSERT_EQ(examples.size(), 2);
    // An example is sent as soon as it is clicked; it does not wait in the input field for Send.
    examples[1]->click();
    EXPECT_EQ(submitted, std::vector<std::string>{"Where do I change the resolution?"});

    model.add(Kind::user, "Export");
    EXPECT_TRUE(view.welcomeBlock().isHidden());
    EXPECT_FALSE(view.conversation().isHidden());
}

// The subtitle depends on the app name, the Stop button on the busy flag. The stop callback is set
// after the view exists and must still be reached.
TEST_F(ChatViewTest, HeaderFollowsTheAppAndTheBusyGuide) {
    EXPECT_EQ(view.subtitleLabel().text(), "Ask, and follow the arrow");
    EXPECT_TRUE(view.stopButton().isHidden());
    bool stopped = false;
    model.onStop = [&] { stopped = true; };
    model.setAppName("Preview");
    model.setBusy(true);
    EXPECT_EQ(view.subtitleLabel().text(), "Guiding in Preview");
    EXPECT_FALSE(view.stopButton().isHidden());
    view.stopButton().click();
    EXPECT_TRUE(stopped);
    model.setBusy(false);
    EXPECT_TRUE(view.stopButton().isHidden());
}

struct PlaceholderRow : test::NamedRow {
    std::optional<std::string> appName;
    // A question wins over the app name: with "Preview" and a question both set, the placeholder
    // is still "Type your answer…". The row of choices needs a question with at least one choice.
    std::optional<ChatModel::Question> question;
    QString placeholder;
    bool choicesShown;
};

class PlaceholderTest : public ChatViewTest, public testing::WithParamInterface<PlaceholderRow> {};

TEST_P(PlaceholderTest, FollowsTheQuestionAndTheApp) {
    model.setAppName(GetParam().appName);
    model.setQuestion(GetParam().question);
    EXPECT_EQ(view.input().placeholderText(), GetParam().placeholder);
    EXPECT_EQ(!view.choicesRow().isHidden(), GetParam().choicesShown);
}

INSTANTIATE_TEST_SUITE_P(
    ChatView, PlaceholderTest,
    testing::Values(
        PlaceholderRow{"plain", std::nullopt, std::nullopt, "Ask how to do something\u2026", false},
        PlaceholderRow{"app", "Preview", std::nullopt, "Ask how to do something in Preview\u2026", false},
        PlaceholderRow{"questionWithoutChoices", "Preview", ChatModel::Question{"Which?", {}},
                       "Type your answer\u2026", false},
        PlaceholderRow{"questionWithChoices", std::nullopt, ChatModel::Question{"Which?", {"A", "B"}},
                       "Type your answer\u2026", true}),
    test::rowName);

TEST_F(ChatViewTest, AChoiceButtonSubmitsItsText) {
    model.setQuestion(ChatModel::Question{"Which file?", {"a.pdf", "b.pdf", "c.pdf"}});
    auto choices = buttons(view.choicesRow());
    ASSERT_EQ(choices.size(), 3);
    EXPECT_EQ(choices[2]->text(), "c.pdf");
    choices[2]->click();
    EXPECT_EQ(submitted, std::vector<std::string>{"c.pdf"});
    // No event loop turn runs in between, so the three old buttons may still be children of the
    // row. They must already be hidden for the count to come to 1.
    model.setQuestion(ChatModel::Question{"Which page?", {"1"}});
    EXPECT_EQ(buttons(view.choicesRow()).size(), 1);
}

TEST_F(ChatViewTest, TrimmingTheOldestLineRemovesOneRow) {
    for (int i = 1; i <= 60; ++i)
        model.add(Kind::guide, std::to_string(i));
    // The row signals and the one-argument rowCount and index calls below go through the list type
    // itself; the cast fails here if the view was given another model.
    auto* rows = dynamic_cast<ChatLineList*>(view.conversation().model());
    ASSERT_NE(rows, nullptr);
    std::vector<std::pair<int, int>> removed;
    int inserted = 0, resets = 0;
    // Connected after the first 60 adds, so only the effects of the 61st are recorded.
    QObject::connect(rows, &QAbstractItemModel::rowsRemoved,
                     [&](const QModelIndex&, int first, int last) { removed.emplace_back(first, last); });
    QObject::connect(rows, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    QObject::connect(rows, &QAbstractItemModel::modelReset, [&] { ++resets; });
    model.add(Kind::success, "61");
    // First and last row of the removed range, both inclusive: {0, 0} is the top row alone. A
    // model reset would show the same texts but make the view forget its scroll position and
    // selection.
    EXPECT_EQ(removed, (std::vector<std::pair<int, int>>{{0, 0}}));
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(resets, 0);
    ASSERT_EQ(rows->rowCount(), 60);
    EXPECT_EQ(rows->index(0).data().toString(), "2");
    EXPECT_EQ(rows->index(59).data().toString(), "61");
}

TEST_F(ChatViewTest, TheConversationFollowsItsLastLine) {
    // The list needs a real size and layout before its scroll bar gets a range, so the view has to
    // be shown.
    view.show();
    for (int i = 1; i <= 30; ++i)
        model.add(i % 2 ? Kind::user : Kind::guide, "Line " + std::to_string(i));
    QScrollBar& bar = *view.conversation().verticalScrollBar();
    // Before the layout has run, value and maximum are both 0 and would already count as equal.
    // Asking for a maximum above 0 makes the loop wait for a list that really overflows.
    auto atBottom = [&] { return bar.maximum() > 0 && bar.value() == bar.maximum(); };
    QDeadlineTimer deadline(10000);
    // Layout and scrolling may take several turns of the event loop. The loop ends as soon as the
    // bar is at the bottom, and after 10 seconds at the latest.
    while (!atBottom() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(atBottom()) << bar.value() << " of " << bar.maximum();
    // Row 29 is the 30th line. The bar's position alone would not prove that the whole bubble lies
    // inside the viewport.
    QModelIndex last = view.conversation().model()->index(29, 0);
    EXPECT_TRUE(view.conversation().viewport()->rect().contains(view.conversation().visualRect(last)));
}

TEST_F(ChatViewTest, AThinkingLineShowsTheFixedText) {
    // The text given with a thinking line is dropped in favour of the fixed one, so callers can
    // leave it empty.
    model.setLines({ChatLine::make(Kind::thinking, "ignored")});
    auto* rows = view.conversation().model();
    EXPECT_EQ(rows->index(0, 0).data().toString(), "Looking at your screen\u2026");
}

TEST(ChatLineDelegate, BubblesFitTheirTextAndBreakLongWords) {
    const int width = 340;
    QRectF shortBubble = ChatLineDelegate::bubble(Kind::user, "Hi", width);
    EXPECT_LT(shortBubble.width(), 80);
    EXPECT_EQ(shortBubble.right(), width) << "a user bubble stands at the right";

    // 200 letters without a space leave no word boundary to wrap at. With an inset of 40 the
    // bubble may be at most 300 wide, so the word itself has to break.
    QRectF longWord = ChatLineDelegate::bubble(Kind::user, QString(200, 'w'), width);
    EXPECT_LE(longWord.width(), width - ChatLineDelegate::userInset);
    EXPECT_GE(longWord.left(), ChatLineDelegate::userInset);
    // More than one and a half times the one-line bubble, so the text takes at least two lines.
    EXPECT_GT(longWord.height(), 3 * shortBubble.height() / 2);

    QRectF guide = ChatLineDelegate::bubble(Kind::guide, QString(200, 'w'), width);
    EXPECT_EQ(guide.left(), 0);
    EXPECT_LE(guide.width(), width);
    // The same word in a guide bubble may use the full 340, so it has to come out wider than the
    // user bubble.
    EXPECT_GT(guide.width(), longWord.width()) << "only user bubbles keep 40 free";
}

} // namespace
} // namespace kestrio
