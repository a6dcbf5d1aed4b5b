// The ask box's buttons in the panel's own style: a rounded plate that darkens when hovered
// and more when pressed, not the desktop style's rectangle.

#include "Kestrio/AskBar/AskButton.h"

#include "support/RowName.h"

#include <QImage>

#include <gtest/gtest.h>

#include <string>

namespace kestrio {
namespace {

QImage drawn(AskButton& button) {
    button.resize(button.sizeHint());
    QImage image(button.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    button.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

// How much the plate covers, halfway up and a few points in from the left, clear of the title.
int plateAlpha(const QImage& image) {
    return image.pixelColor(3, image.height() / 2).alpha();
}

struct TintRow : test::NamedRow {
    AskButton::Tint tint;
};

class AskButtonLook : public testing::TestWithParam<TintRow> {};

TEST_P(AskButtonLook, IsARoundedPlateThatDarkensWhenHoveredAndPressed) {
    AskButton button(QStringLiteral("Stop"), GetParam().tint);
    const QImage normal = drawn(button);
    EXPECT_EQ(normal.pixelColor(0, 0).alpha(), 0) << "a square corner";
    EXPECT_GT(plateAlpha(normal), 0) << "no plate";

    button.setAttribute(Qt::WA_UnderMouse, true);
    const QImage hovered = drawn(button);
    button.setDown(true);
    const QImage pressed = drawn(button);
    EXPECT_GT(plateAlpha(hovered), plateAlpha(normal));
    EXPECT_GT(plateAlpha(pressed), plateAlpha(hovered));
}

INSTANTIATE_TEST_SUITE_P(AskButton, AskButtonLook,
                         testing::Values(TintRow{"Plain", AskButton::Tint::plain},
                                         TintRow{"Accent", AskButton::Tint::accent}),
                         test::rowName);

} // namespace
} // namespace kestrio
