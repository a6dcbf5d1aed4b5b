/*
 * Paints a compact push button by hand, choosing plate, border and text colours from one base
 * colour and the button's current state. The title is kept unescaped beside the QPushButton text,
 * and both measuring and drawing use that copy, so the size fits what is painted.
 */
#include "Kestrio/AskBar/AskButton.h"

#include "Kestrio/AskBar/AskStyle.h"
#include "Kestrio/Overlay/Colours.h"
#include "Kestrio/Overlay/PlainText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kestrio {

AskButton::AskButton(const QString& title, Tint tint, QWidget* parent)
    : QPushButton(parent), shownTitle(title), colouring(tint) {
    PlainText::show(*this, title);
    setFont(AskStyle::font(11, QFont::Medium));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Hover repaints need the enter and leave events.
    setAttribute(Qt::WA_Hover);
}

// Rounds up before padding, so text is not clipped: an advance of 41.3 gives 42 + 2 * 10 = 62
// pixels.
QSize AskButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(shownTitle))) + 2 * paddingX,
            static_cast<int>(std::ceil(metrics.height())) + 2 * paddingY};
}

void AskButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool down = isDown();
    // Pressed outranks hovered, and a disabled button shows no hover.
    const bool hovered = !down && underMouse() && isEnabled();
    const QColor base = colouring == Tint::accent ? kestrioBlue() : AskStyle::primary(palette());
    auto tinted = [&](double opacity) {
        QColor colour = base;
        colour.setAlphaF(static_cast<float>(base.alphaF() * opacity));
        return colour;
    };
    const double fill = down ? 0.22 : hovered ? 0.13 : 0.07;
    // The half-pixel inset centres the one-pixel border on pixel centres, keeping it sharp and
    // inside the widget.
    const QRectF plate = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(plate, radius, radius);
    painter.fillPath(path, tinted(fill));
    painter.setPen(QPen(tinted(down ? 0.45 : 0.25), 1));
    painter.drawPath(path);
    QColor ink = base;
    if (!isEnabled())
        ink.setAlphaF(0.4f);
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, shownTitle);
}

} // namespace kestrio
