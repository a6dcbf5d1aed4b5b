/*
 * Makes the setup window's marks as pixmaps. The check is taken from the shared symbols of the ask
 * bar, while the circle and the key are painted here on a transparent canvas. Sizes are logical
 * pixels and the painted shapes are fractions of them, so one drawing serves any size.
 */
#include "Kestrio/SetupWindow/SetupSymbols.h"

#include "Kestrio/AskBar/Symbols.h"

#include <QPainter>
#include <QPainterPath>

namespace kestrio::SetupSymbols {
namespace {

// Holds size times ratio real pixels but is painted in logical ones: size 16 at ratio 1.5 gives 24
// by 24. Without the fill the contents would be undefined.
QPixmap canvas(int size, double devicePixelRatio) {
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

} // namespace

QPixmap check(int size, const QColor& colour, double devicePixelRatio) {
    return Symbols::pixmap(Symbol::checkmarkCircle, size, colour, devicePixelRatio);
}

QPixmap circle(int size, const QColor& colour, double devicePixelRatio) {
    QPixmap pixmap = canvas(size, devicePixelRatio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const double line = size / 12.0;
    painter.setPen(QPen(colour, line));
    // The pen straddles the outline, so the inset keeps it from being cut off: at size 24 the line
    // is 2 wide and its outer edge lies 1 inside the canvas.
    painter.drawEllipse(QRectF(0, 0, size, size).adjusted(line, line, -line, -line));
    return pixmap;
}

QPixmap key(int size, const QColor& colour, double devicePixelRatio) {
    QPixmap pixmap = canvas(size, devicePixelRatio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    const double line = s / 9.0;
    painter.setPen(QPen(colour, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // The bow on the left, the shaft to the right with two teeth.
    painter.drawEllipse(QRectF(s * 0.08, s * 0.3, s * 0.4, s * 0.4));
    QPainterPath shaft;
    // Starts on the bow's right edge, 0.08 + 0.4 = 0.48, at its middle height, 0.3 + 0.2 = 0.5, so
    // bow and shaft have to move together.
    shaft.moveTo(s * 0.48, s * 0.5);
    shaft.lineTo(s * 0.92, s * 0.5);
    shaft.moveTo(s * 0.78, s * 0.5);
    shaft.lineTo(s * 0.78, s * 0.68);
    shaft.moveTo(s * 0.9, s * 0.5);
    shaft.lineTo(s * 0.9, s * 0.64);
    painter.drawPath(shaft);
    return pixmap;
}

} // namespace kestrio::SetupSymbols
