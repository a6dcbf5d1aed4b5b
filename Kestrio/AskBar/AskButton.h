#pragma once
// A small bordered button of the ask box, drawn in the panel's own style rather than the
// desktop's: a rounded plate in the palette's label colour, or tinted with the accent blue, a
// hairline border, and darker plates while hovered and pressed. Never takes focus. Its title is
// shown as given (see PlainText).

#include <QPushButton>

namespace kestrio {

class AskButton : public QPushButton {
public:
    enum class Tint { plain, accent };

    AskButton(const QString& title, Tint tint, QWidget* parent = nullptr);

    // As given; text() holds it with its "&" doubled.
    QString title() const { return shownTitle; }
    Tint tint() const { return colouring; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr double radius = 7;
    static constexpr int paddingX = 10;
    static constexpr int paddingY = 4;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString shownTitle;
    Tint colouring;
};

} // namespace kestrio
