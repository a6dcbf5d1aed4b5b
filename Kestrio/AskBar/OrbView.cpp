/*
 * Tells a click on the orb from a drag of its window. A left press records the pointer and window
 * positions, moves past the threshold shift the window, and the release calls either onMoved or
 * onClick, never both. Positions are global, since the window itself moves under the pointer.
 */
#include "Kestrio/AskBar/OrbView.h"

#include "Kestrio/AskBar/OrbFace.h"

#include <QMouseEvent>
#include <QPainterPath>

#include <cmath>
#include <utility>

namespace kestrio {

OrbView::OrbView(ChatModel& model, std::shared_ptr<Compositor> compositor)
    : FloatingPanel(false, std::move(compositor)) {
    setWindowTitle(QStringLiteral("Kestrio"));
    setAccessibleName(QStringLiteral("Kestrio"));
    setFixedSize(OrbFace::diameter + 2 * OrbFace::padding, OrbFace::diameter + 2 * OrbFace::padding);
    face = new OrbFace(model, this);
    face->move(0, 0);
    // Grown by a point so the border's antialiased edge stays.
    QRect disc = OrbFace::disc().toAlignedRect().adjusted(-1, -1, 1, 1);
    setShape(QRegion(disc, QRegion::Ellipse));
}

void OrbView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    pressedAt = event->globalPosition();
    windowAtPress = window()->pos();
    dragged = false;
    pressed = true;
}

void OrbView::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed || !window())
        return;
    QPointF moved = event->globalPosition() - pressedAt;
    // Once a drag has begun the distance no longer counts, so coming back near the start still
    // moves the window and doesn't turn into a click.
    if (!dragged && std::hypot(moved.x(), moved.y()) < dragDistance)
        return;
    dragged = true;
    // From where the window was at the press, so no movement is lost between events.
    window()->move(windowAtPress + moved.toPoint());
}

void OrbView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed)
        return;
    pressed = false;
    if (dragged)
        onMoved();
    else
        onClick();
}

} // namespace kestrio
