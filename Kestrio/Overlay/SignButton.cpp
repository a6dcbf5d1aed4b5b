/*
 * Draws a push button by hand and sizes it to its title. The constructor stores the title and the
 * action, sizeHint() measures the title in the widget's font, and paintEvent() draws it in that
 * same font, so the measured text is the painted text. Both read shownTitle, because text() holds
 * the ampersands doubled.
 */
#include "Kestrio/Overlay/SignButton.h"

#include "Kestrio/Overlay/Colours.h"
#include "Kestrio/Overlay/PlainText.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kestrio {

namespace {
constexpr double paddingX = 10;
constexpr double paddingY = 5;
constexpr double radius = 6;
} // namespace

SignButton::SignButton(const QString& title, bool filled, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), shownTitle(title), isFilled(filled), action(std::move(action)) {
    PlainText::show(*this, title);
    setFont(labelFont());
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The member is reached through this-> because the constructor parameter of the same name has
    // been moved from. With an empty action a click does nothing.
    QObject::connect(this, &QAbstractButton::clicked, this, [this] {
        if (this->action)
            this->action();
    });
}

QFont SignButton::labelFont() {
    QFont font = QApplication::font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    return font;
}

// Rounds up, so the fixed size is not narrower than the title: one 40.3 wide gives 40.3 + 20, so
// 61.
QSize SignButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(shownTitle) + 2 * paddingX)),
            static_cast<int>(std::ceil(metrics.height() + 2 * paddingY))};
}

void SignButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath plate;
    plate.addRoundedRect(QRectF(rect()), radius, radius);
    QColor fill = Qt::white;
    if (!isFilled)
        fill.setAlphaF(0.18f);
    painter.fillPath(plate, fill);
    painter.setPen(isFilled ? kestrioBlue() : QColor(Qt::white));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, shownTitle);
}

} // namespace kestrio
