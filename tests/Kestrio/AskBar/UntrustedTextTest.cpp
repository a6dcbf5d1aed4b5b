// Text from other apps, the service and the person in every part of the ask box: shown as it
// is, and without growing the part that shows it.

#include "Kestrio/AskBar/ChatLineDelegate.h"
#include "Kestrio/AskBar/ChatView.h"
#include "support/HostileText.h"
#include "support/RowName.h"

#include <QAbstractButton>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>

#include <gtest/gtest.h>

#include <string>

namespace kestrio {
namespace {

using test::HostileText;
using test::shownText;

// The harmless text each part is measured with first; the hostile text then has to fit the same
// height.
const QString ordinary = QStringLiteral("Sample");

// Each test runs once per hostile text with a fresh model and view. Where size matters, it
// measures with the ordinary text, swaps in the hostile one and compares.
class UntrustedText : public testing::TestWithParam<HostileText> {
protected:
    // The model takes UTF-8 strings while the widgets give QString, so expectations on widgets use
    // GetParam().text and those on sent text use this.
    std::string given() const { return GetParam().text.toStdString(); }

    // Looked up again after each setQuestion, because the buttons are replaced and old ones may
    // linger hidden.
    QList<QPushButton*> choiceButtons() {
        QList<QPushButton*> shown;
        for (auto* button : view.choicesRow().findChildren<QPushButton*>())
            if (!button->isHidden())
                shown.push_back(button);
        return shown;
    }
    ChatModel model;
    ChatView view{model};
};

TEST_P(UntrustedText, TheHeaderShowsTheAppNameAsItIs) {
    QWidget& header = *view.subtitleLabel().parentWidget();
    model.setAppName(ordinary.toStdString());
    const int height = header.sizeHint().height();

    model.setAppName(given());
    const QString expected = QStringLiteral("Guiding in ") + GetParam().text;
    // Label and tool tip are checked apart, since each decides for itself whether a text is plain
    // or markup.
    EXPECT_EQ(shownText(view.subtitleLabel()), expected);
    EXPECT_EQ(test::shownToolTip(view.subtitleLabel().toolTip()), expected);
    EXPECT_EQ(header.sizeHint().height(), height);
    // Stop and the close button keep their room beside a long name.
    EXPECT_LE(header.minimumSizeHint().width(), ChatView::cardSize.width());
}

TEST_P(UntrustedText, TheConversationShowsALineAsItIs) {
    // About the width of the list in the card.
    const int width = 340;
    // The lines pile up in one model, so each round looks at the last row only.
    for (const ChatLine::Kind kind : {ChatLine::Kind::guide, ChatLine::Kind::user, ChatLine::Kind::problem}) {
        model.add(kind, given());
        const QAbstractItemModel& lines = *view.conversation().model();
        const QModelIndex last = lines.index(lines.rowCount() - 1, 0);
        EXPECT_EQ(last.data(Qt::DisplayRole).toString(), GetParam().text);
        EXPECT_EQ(last.data(Qt::AccessibleTextRole).toString(), GetParam().text);
        // Texts flagged as wrapping may need several lines. The others must stay as low as
        // "Sample", which an unexpected line break would spoil.
        if (!GetParam().wraps) {
            EXPECT_EQ(ChatLineDelegate::bubble(kind, GetParam().text, width).height(),
                      ChatLineDelegate::bubble(kind, ordinary, width).height());
        }
    }
}

TEST_P(UntrustedText, AChoiceShowsItsTextWithoutAMnemonic) {
    // The baseline is a row with one ordinary choice. The hostile text then joins it, and neither
    // its button nor the row may grow taller.
    model.setQuestion(ChatModel::Question{"Which?", {ordinary.toStdString()}});
    ASSERT_EQ(choiceButtons().size(), 1);
    const int height = choiceButtons().front()->sizeHint().height();
    const int rowHeight = view.choicesRow().sizeHint().height();

    model.setQuestion(ChatModel::Question{"Which?", {given(), ordinary.toStdString()}});
    ASSERT_EQ(choiceButtons().size(), 2);
    QPushButton& button = *choiceButtons().front();
    EXPECT_EQ(shownText(button), GetParam().text);
    // Qt underlines the letter after a single & and makes it a shortcut. A literal & has to be
    // doubled in the button's text, which is why the line above compares the shown text and not
    // text().
    EXPECT_TRUE(QKeySequence::mnemonic(button.text()).isEmpty()) << button.text().toStdString();
    EXPECT_EQ(button.sizeHint().height(), height);
    EXPECT_EQ(view.choicesRow().sizeHint().height(), rowHeight);

    std::vector<std::string> sent;
    model.onSubmit = [&](const std::string& text) { sent.push_back(text); };
    button.click();
    // What is sent is the choice as the model got it, not the label with its escapes.
    EXPECT_EQ(sent, std::vector<std::string>{given()});
}

TEST_P(UntrustedText, ThePlaceholderNamesTheAppAsItIs) {
    model.setAppName(ordinary.toStdString());
    const int height = view.input().sizeHint().height();
    model.setAppName(given());
    EXPECT_EQ(view.input().placeholderText(),
              QStringLiteral("Ask how to do something in ") + GetParam().text + QStringLiteral("\u2026"));
    // The field keeps its height even when the name in its placeholder is hostile.
    EXPECT_EQ(view.input().sizeHint().height(), height);
}

INSTANTIATE_TEST_SUITE_P(AskBox, UntrustedText, testing::ValuesIn(test::hostileTexts()), test::rowName);

} // namespace
} // namespace kestrio
