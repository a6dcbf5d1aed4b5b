/*
 * Paints the orb and repaints it as the model's busy flag changes. The model observer starts or
 * stops a 33 ms timer whose ticks ask for a repaint, and the paint handler picks the arrow or the
 * spinner from the same flag. The spinner's angle comes from elapsed time, not from a count of
 * ticks, so late frames don't slow it.
 */
#include "Kestrio/AskBar/OrbFace.h"

#include "Kestrio/AskBar/AskStyle.h"
#include "Kestrio/AskBar/Symbols.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace kestrio {

OrbFace::OrbFace(ChatModel& model, QWidget* parent) : QWidget(parent), model(model) {
    setFixedSize(diameter + 2 * padding, diameter + 2 * padding);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    clock.start();
    spin.setInterval(33);
    connect(&spin, &QTimer::timeout, this, [this] { update(disc().toAlignedRect()); });
    auto follow = [this] {
        if (this->model.busy())
            spin.start();
        else
            spin.stop();
        update();
    };
    observer = model.observe([follow](ChatModel::Field field) {
        if (field == ChatModel::Field::busy)
            follow();
    });
    // Sets the timer from the model's present state, as it may already be busy.
    follow();
}

OrbFace::~OrbFace() {
    // The callback holds this object, so the model has to drop it before the members go.
    model.unobserve(observer);
}

QRectF OrbFace::disc() {
    return {padding, padding, diameter, diameter};
}

void OrbFace::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF circle = disc();
    QPainterPath shape;
    shape.addEllipse(circle);
    // Kept between paints, and made again when the pixel ratio changes, as on a move to another
    // screen.
    if (shadowImage.isNull() || shadowImage.devicePixelRatio() != devicePixelRatioF())
        shadowImage = AskStyle::shadow(shape, size(), 6, 3, 0.30, devicePixelRatioF());
    painter.drawImage(0, 0, shadowImage);

    QLinearGradient gradient(circle.topLeft(), circle.bottomLeft());
    gradient.setColorAt(0, QColor::fromRgbF(0.25f, 0.52f, 1.0f));
    gradient.setColorAt(1, QColor::fromRgbF(0.05f, 0.28f, 0.86f));
    painter.fillPath(shape, gradient);
    // A 2-point border inside the disc.
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.9f), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle.adjusted(1, 1, -1, -1));

    if (model.busy()) {
        QPen pen(Qt::white, 2.5);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        QRectF ring(circle.center() - QPointF(9, 9), QSizeF(18, 18));
        // One turn a second: 250 ms gives 90 degrees. Qt counts arcs in sixteenths of a degree,
        // anticlockwise when positive, so the minus sign below turns the ring clockwise.
        int turn = int(clock.elapsed() % 1000 * 360 / 1000);
        painter.drawArc(ring, -turn * 16, 270 * 16);
    } else {
        QPointF at = circle.center() - QPointF(10, 10);
        painter.drawPixmap(at, Symbols::pixmap(Symbol::arrowUpLeft, 20, Qt::white, devicePixelRatioF()));
    }
}

} // namespace kestrio
