/*
 * Measures the sign, its buttons and the arrow's outline directly, without a pointer or a visible
 * window. The sign's constructor settles its text and buttons, fittingSize() then gives the size
 * they need, and the tests lay the sign out at that size to look for cut content. Text from
 * outside has to appear literally, both in the sign and on a button. The arrow's outline is plain
 * geometry and is checked point by point.
 */
#include "Kestrio/Overlay/SignView.h"

#include "Kestrio/Overlay/ArrowView.h"
#include "Kestrio/Overlay/SignButton.h"
#include "support/HostileText.h"
#include "support/RowName.h"

#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

namespace kestrio {
namespace {

struct Fit : test::NamedRow {
    std::string text;
    bool needsDone;
    bool explaining;
    double width; // 0: between the bounds
};

class SignFitTest : public testing::TestWithParam<Fit> {};

// Lays the sign out at its fitting size and checks that nothing is cut: the text gets the
// height it needs at its real width and the buttons stay inside the card's padding.
TEST_P(SignFitTest, TheFittingSizeHoldsEverythingWithinTheWidthBounds) {
    const Fit& row = GetParam();
    // The last argument is left empty because no button is pressed in these tests.
    SignView sign(row.text, 12, row.needsDone, row.explaining, {});
    const Size size = sign.fittingSize();
    if (row.width > 0) {
        EXPECT_EQ(size.width, row.width);
    } else {
        EXPECT_GT(size.width, 280);
        EXPECT_LT(size.width, 380);
    }
    sign.resize(static_cast<int>(size.width), static_cast<int>(size.height));
    // The sign is never shown, so its layout has to be run by hand before the children's geometry
    // means anything.
    sign.layout()->activate();

    const auto* label = sign.findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    // A wrapped label needs more height the narrower it is, so the need is worked out for the
    // width it really got.
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    EXPECT_EQ(label->geometry().top(), 24);
    for (const SignButton* button : sign.buttons()) {
        // QRect::right() is the last pixel inside, hence the + 1. In a sign 280 wide, a button's
        // right border may reach 256 at most. The same applies to bottom() below.
        EXPECT_LE(button->geometry().right() + 1, size.width - 24) << button->title().toStdString();
        EXPECT_EQ(button->geometry().bottom() + 1 <= size.height - 24, true) << button->title().toStdString();
        EXPECT_GE(button->width(), button->sizeHint().width());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SignFitTest,
    testing::Values(
        Fit{"shortAnswerTakesTheLeastWidth", "Save", false, true, 280},
        Fit{"longTextWrapsAtTheMostWidth",
            "Open the File menu at the top left of the window and choose Export as PDF, then pick a "
            "folder for the file and press Save",
            false, false, 380},
        Fit{"mediumTextIsAsWideAsItNeeds", "Click Export as PDF in the menu", false, false, 0},
        Fit{"typingStepWithThreeButtons", "Type", true, false, 0}),
    test::rowName);

TEST(SignView, AWrappedTextMakesTheSignTallerAndAnExplanationHasOneButton) {
    const SignView one("Save", 1, false, false, {});
    const SignView many(
        "Open the File menu at the top left of the window and choose Export as PDF, then pick a "
        "folder for the file and press Save",
        1, false, false, {});
    // Number, buttons and header are the same in both signs, so the extra height comes from the
    // wrapped text alone.
    EXPECT_GT(many.fittingSize().height, one.fittingSize().height + 17);
    // An explanation shows "Answer" in place of a step number, so the 0 appears nowhere.
    const SignView answer("It saves the file", 0, false, true, {});
    EXPECT_EQ(answer.header().toStdString(), "Answer");
    ASSERT_EQ(answer.buttons().size(), 1u);
    EXPECT_TRUE(answer.buttons()[0]->filled());
    EXPECT_EQ(answer.buttons()[0]->title().toStdString(), "Got it");
}

class SignUntrustedText : public testing::TestWithParam<test::HostileText> {
protected:
    // Tells the step's text from the header by comparing contents, and returns null when no label
    // differs from the header.
    static QLabel* stepText(SignView& sign) {
        for (QLabel* label : sign.findChildren<QLabel*>())
            if (label->text() != sign.header())
                return label;
        return nullptr;
    }
};

// The step's text comes from the service.
TEST_P(SignUntrustedText, TheStepTextIsShownAsItIs) {
    const std::string text = GetParam().text.toStdString();
    // A plain one-line sign as a measure: text that is not meant to wrap must not make the sign
    // taller than this one, as it would if markup or line breaks in it took effect.
    SignView ordinary("Sample", 1, false, false, {});
    SignView sign(text, 1, false, false, {});
    QLabel* label = stepText(sign);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(test::shownText(*label), GetParam().text);
    if (!GetParam().wraps) {
        EXPECT_EQ(sign.fittingSize().height, ordinary.fittingSize().height);
    }
}

// The sign's own titles are fixed, but a button shows whatever title it is given.
TEST_P(SignUntrustedText, AButtonShowsItsTitleWithoutAMnemonic) {
    const SignButton ordinary(QStringLiteral("Sample"), false, {});
    SignButton button(GetParam().text, false, {});
    // title() gives back the string as it was passed in, while text() is what Qt reads. Qt takes
    // "&S" as a shortcut on S and "&&" as a plain ampersand, so the two may differ as long as the
    // shown text matches and no mnemonic is left.
    EXPECT_EQ(button.title(), GetParam().text);
    EXPECT_EQ(test::shownText(button), GetParam().text);
    EXPECT_TRUE(QKeySequence::mnemonic(button.text()).isEmpty()) << button.text().toStdString();
    EXPECT_EQ(button.sizeHint().height(), ordinary.sizeHint().height());
}

INSTANTIATE_TEST_SUITE_P(Sign, SignUntrustedText, testing::ValuesIn(test::hostileTexts()), test::rowName);

TEST(ArrowView, TheOutlineHasItsHeadsPointAtTheTipAlsoWhenShort) {
    // The second length is shorter than the head: with the tip at y 120 the head starts at 120 -
    // 44 = 76, behind the tail at 100. The head keeps its full size all the same.
    for (const double length : {96.0, 20.0}) {
        const Point tail{100, 100};
        const Point tip{100, 100 + length};
        const auto outline = ArrowView::arrowOutline(tail, tip);
        // The points run from one side of the tail round to the other: 0 and 6 are the shaft's
        // ends at the tail, 2 and 4 the head's corners, 3 the tip. The assertion guards these
        // indices.
        ASSERT_EQ(outline.size(), 7u);
        EXPECT_NEAR(outline[3].x, tip.x, 1e-9);
        EXPECT_NEAR(outline[3].y, tip.y, 1e-9);
        // Straight up: the shaft is 26 wide at the tail, the head 60 wide, 44 before the tip.
        EXPECT_NEAR(std::abs(outline[0].x - outline[6].x), 26, 1e-9);
        EXPECT_NEAR(std::abs(outline[2].x - outline[4].x), 60, 1e-9);
        EXPECT_NEAR(outline[2].y, tip.y - 44, 1e-9);
    }
    // Both ends at one point: drawn as a one-point arrow to the right, nothing undefined.
    const auto degenerate = ArrowView::arrowOutline({5, 5}, {5, 5});
    // A direction of zero length cannot be normalised by dividing; a NaN or an infinity from that
    // would show up here.
    for (const Point& p : degenerate)
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
}

} // namespace
} // namespace kestrio
