/*
 * Makes the ask box's symbols as pixmaps in a given colour. pixmap() asks the icon theme by the
 * name from themeName() and falls back to draw() when there is no name or the theme yields
 * nothing. Both ways paint into a transparent image in device pixels, which then gets the pixel
 * ratio so that it shows at its logical size. The drawn shapes are measured as shares of the
 * square's side, so they scale with it.
 */
#include "Kestrio/AskBar/Symbols.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace kestrio {
namespace Symbols {
namespace {

QPen strokePen(const QColor& colour, double width) {
    QPen pen(colour, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// An arrow from the square's lower right towards its upper left, in a unit box.
void arrowUpLeftPath(QPainter& painter, const QRectF& box, const QColor& colour, double weight) {
    double s = box.width();
    // On a side of 20 the tip is at (4, 4), the tail at (16.4, 16.4), and a weight of 0.16 gives a
    // stroke 3.2 wide.
    QPointF tip = box.topLeft() + QPointF(s * 0.2, s * 0.2);
    QPointF tail = box.topLeft() + QPointF(s * 0.82, s * 0.82);
    painter.setPen(strokePen(colour, s * weight));
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(tail, tip);
    QPainterPath head;
    head.moveTo(tip + QPointF(s * 0.5, 0));
    head.lineTo(tip);
    head.lineTo(tip + QPointF(0, s * 0.5));
    painter.drawPath(head);
}

void filledCircle(QPainter& painter, const QRectF& square, const QColor& colour) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    // Half a unit in on each side, which keeps the antialiased edge within the square.
    painter.drawEllipse(square.adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace

const char* themeName(Symbol symbol) {
    switch (symbol) {
    case Symbol::arrowUp:
        return "go-up-symbolic";
    case Symbol::chevronDown:
        return "go-down-symbolic";
    case Symbol::checkmarkCircle:
        return "emblem-default-symbolic";
    case Symbol::exclamationmarkCircle:
        return "dialog-warning-symbolic";
    case Symbol::arrowUpLeft:
    case Symbol::arrowUpLeftCircle:
        break;
    }
    // Must not be null: pixmap() reads the first character without a check.
    return "";
}

void draw(QPainter& painter, Symbol symbol, const QRectF& square, const QColor& colour) {
    // Pen, brush and render hint are put back at the end, so callers keep their own painter state.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    double s = square.width();
    switch (symbol) {
    case Symbol::arrowUpLeft:
        arrowUpLeftPath(painter, square, colour, 0.16);
        break;
    case Symbol::arrowUpLeftCircle: {
        QColor back = colour;
        // Replaces the colour's own alpha, so the disc is a quarter opaque under any tint.
        back.setAlphaF(0.25f);
        filledCircle(painter, square, back);
        // The arrow gets the inner 68% of the square: on a side of 20 that is 13.6, and its stroke
        // shrinks along with it to about 2.2.
        arrowUpLeftPath(painter, square.adjusted(s * 0.16, s * 0.16, -s * 0.16, -s * 0.16), colour, 0.16);
        break;
    }
    case Symbol::arrowUp: {
        QPointF top = square.topLeft() + QPointF(s / 2, s * 0.15);
        painter.setPen(strokePen(colour, s * 0.16));
        painter.drawLine(square.topLeft() + QPointF(s / 2, s * 0.85), top);
        QPainterPath head;
        head.moveTo(top + QPointF(-s * 0.32, s * 0.32));
        head.lineTo(top);
        head.lineTo(top + QPointF(s * 0.32, s * 0.32));
        painter.drawPath(head);
        break;
    }
    case Symbol::chevronDown: {
        painter.setPen(strokePen(colour, s * 0.14));
        QPainterPath chevron;
        chevron.moveTo(square.topLeft() + QPointF(s * 0.2, s * 0.36));
        chevron.lineTo(square.topLeft() + QPointF(s * 0.5, s * 0.66));
        chevron.lineTo(square.topLeft() + QPointF(s * 0.8, s * 0.36));
        painter.drawPath(chevron);
        break;
    }
    case Symbol::checkmarkCircle: {
        filledCircle(painter, square, colour);
        painter.setPen(strokePen(Qt::white, s * 0.12));
        QPainterPath check;
        check.moveTo(square.topLeft() + QPointF(s * 0.28, s * 0.52));
        check.lineTo(square.topLeft() + QPointF(s * 0.44, s * 0.68));
        check.lineTo(square.topLeft() + QPointF(s * 0.72, s * 0.34));
        painter.drawPath(check);
        break;
    }
    case Symbol::exclamationmarkCircle: {
        filledCircle(painter, square, colour);
        painter.setPen(strokePen(Qt::white, s * 0.13));
        painter.drawLine(square.topLeft() + QPointF(s / 2, s * 0.26),
                         square.topLeft() + QPointF(s / 2, s * 0.56));
        // A single point under a round-capped pen comes out as a dot as wide as the pen.
        painter.drawPoint(square.topLeft() + QPointF(s / 2, s * 0.74));
        break;
    }
    }
    painter.restore();
}

QPixmap pixmap(Symbol symbol, int size, const QColor& colour, double devicePixelRatio) {
    // Device pixels, cut down to whole ones: 20 at a ratio of 1.25 gives 25, at 1.33 it gives 26.
    QSize pixels(int(size * devicePixelRatio), int(size * devicePixelRatio));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage starts uninitialised, and leftovers would show around the shape.
    image.fill(Qt::transparent);
    QIcon themed = *themeName(symbol) ? QIcon::fromTheme(QString::fromLatin1(themeName(symbol))) : QIcon();
    QPixmap fromTheme = themed.isNull() ? QPixmap() : themed.pixmap(pixels);
    {
        // Lives in its own block so that painting has ended before the image is turned into a
        // pixmap.
        QPainter painter(&image);
        if (!fromTheme.isNull()) {
            // Symbolic icons are one-colour shapes: keep their alpha, take our colour.
            painter.drawPixmap(QRect(QPoint(), pixels), fromTheme);
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(image.rect(), colour);
        } else {
            painter.scale(devicePixelRatio, devicePixelRatio);
            draw(painter, symbol, QRectF(0, 0, size, size), colour);
        }
    }
    QPixmap result = QPixmap::fromImage(image);
    // Without this, a size of 20 at a ratio of 2 would show as 40 logical pixels.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

} // namespace Symbols

ArrowMark::ArrowMark(int size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ArrowMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Made afresh on each paint, so it follows the screen's pixel ratio with no cache to keep in
    // step.
    painter.drawPixmap(0, 0, Symbols::pixmap(Symbol::arrowUpLeft, width(), Qt::white, devicePixelRatioF()));
}

} // namespace kestrio
