/*
 * Turns a target rectangle and an arrow's two ends into cached sprites for the ring, the arrow and
 * the spinner's disc, and animates them from one timer. show and showBusy build the sprites and
 * set start times; tick works out the arrow's offset and the ring's opacity from those times and
 * repaints the rectangles they touch; paintEvent draws what is there. A start time that is set
 * means its animation is running, and animate stops the timer once none is. The view's size,
 * target, tip and tail must be set before show, because points are flipped with the current
 * height.
 */
#include "Kestrio/Overlay/ArrowView.h"

#include "Kestrio/Overlay/Colours.h"
#include "Kestrio/Overlay/FloatingPanel.h"
#include "Kestrio/Platform/ReduceMotion.h"

#include <QEasingCurve>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>

namespace kestrio {

namespace {

constexpr double frameMs = 1000.0 / 60;
constexpr double spinnerSide = 28;
const Shadow shapeShadow{0.3, 6, {0, 2}};
const Shadow spinnerShadow{0.3, 4, {0, 1}};

// The system green of a light appearance.
const QColor& systemGreen() {
    static const QColor colour(52, 199, 89);
    return colour;
}

// Core Animation's ease-in-ease-out timing function.
const QEasingCurve& easeInEaseOut() {
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    return curve;
}

// Draws `path` without smoothing, stroked `width` wide and filled in `colour`.
void outlineOf(QPainter& painter, const QPainterPath& path, double width, const QColor& colour, bool fill) {
    QPainterPathStroker stroker;
    // The width is centred on the path: 5 on the ring reaches 2.5 points to each side, one more
    // than its 3-point pen does.
    stroker.setWidth(width);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setCapStyle(Qt::RoundCap);
    QPainterPath grown = stroker.createStroke(path);
    // Without the fill the inside stays out, so the ring leaves the target within it uncovered.
    if (fill)
        grown = grown.united(path);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillPath(grown, colour);
}

} // namespace

ArrowView::ArrowView(std::shared_ptr<ReduceMotion> reduceMotion, QWidget* parent)
    : QWidget(parent), reduceMotion(std::move(reduceMotion)), ringStroke(kestrioBlue()) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    // now() reads this clock, so it has to run before a start time is taken.
    clock.start();
    frames.setTimerType(Qt::PreciseTimer);
    // 16.67 ms rounds to 17. Positions come from the clock, so a late tick costs smoothness, not
    // speed.
    frames.setInterval(static_cast<int>(std::lround(frameMs)));
    QObject::connect(&frames, &QTimer::timeout, this, [this] { tick(); });
}

// Laid out along the x axis with the tail end at 0, then rotated and moved to `from`. At a length
// of 100 the shaft runs to 56 and the head from 56 to 100. Equal ends count as length 1 at angle
// 0, an arrow pointing right.
std::vector<Point> ArrowView::arrowOutline(Point from, Point to) {
    const double dx = to.x - from.x;
    const double dy = to.y - from.y;
    const double length = std::max(1.0, std::hypot(dx, dy));
    const double angle = std::atan2(dy, dx);
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double local[][2] = {{0, 13},     {length - 44, 13},  {length - 44, 30},
                               {length, 0}, {length - 44, -30}, {length - 44, -13},
                               {0, -13}};
    std::vector<Point> outline;
    for (const auto& p : local)
        outline.push_back({from.x + p[0] * c - p[1] * s, from.y + p[0] * s + p[1] * c});
    return outline;
}

// A view outside a FloatingPanel counts as translucent, and updateShape then has nothing to do.
bool ArrowView::translucent() const {
    const auto* panel = dynamic_cast<const FloatingPanel*>(window());
    return !panel || panel->translucent();
}

double ArrowView::now() const {
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

QPointF ArrowView::flip(Point point) const {
    return {point.x, height() - point.y};
}

// The ring around the target, in `ringStroke`.
void ArrowView::makeRing() {
    // The top-left corner in y-up points becomes the top-left in the view: at height 1000, a
    // target from y 100 to 120 gives a ring from 875 to 905.
    const QRectF ring(flip({target.minX() - 5, target.maxY() + 5}),
                      QSizeF(target.size.width + 10, target.size.height + 10));
    QPainterPath ringPath;
    ringPath.addRoundedRect(ring, 8, 8);
    const QColor stroke = ringStroke;
    ringSprite = Sprite::make(
        ring.adjusted(-2, -2, 2, 2), [&](QPainter& p) { p.strokePath(ringPath, QPen(stroke, 3)); },
        shapeShadow, translucent(), [&](QPainter& p) { outlineOf(p, ringPath, 5, stroke, false); });
}

void ArrowView::show() {
    spinStart.reset();
    spinnerSprite = {};

    // A fade left over from the last click would take the new ring away when it ended.
    fadeStart.reset();
    ringOpacity = 1;
    ringStroke = kestrioBlue();
    const bool blends = translucent();
    makeRing();

    QPolygonF polygon;
    for (const Point& p : arrowOutline(tail, tip))
        polygon << flip(p);
    QPainterPath arrowPath;
    arrowPath.addPolygon(polygon);
    arrowPath.closeSubpath();
    arrowSprite = Sprite::make(
        polygon.boundingRect().adjusted(-2, -2, 2, 2),
        [&](QPainter& p) {
            QPen pen(Qt::white, 2.5);
            pen.setJoinStyle(Qt::RoundJoin);
            p.setPen(pen);
            p.setBrush(kestrioBlue());
            p.drawPath(arrowPath);
        },
        shapeShadow, blends, [&](QPainter& p) { outlineOf(p, arrowPath, 4.5, Qt::white, true); });
    arrowOffset = {};

    const double dx = tip.x - tail.x;
    const double dy = tip.y - tail.y;
    const double length = std::max(1.0, std::hypot(dx, dy));
    // Points back from the tip towards the tail; y changes sign because the view's y runs down.
    // The length of at least 1 avoids dividing by zero when both ends coincide.
    nudgeVector = QPointF(-nudgeDistance * dx / length, nudgeDistance * dy / length);
    // Less motion stops the nudge alone; the fade and the spinner still run.
    if (reduceMotion && reduceMotion->reduceMotion())
        nudgeStart.reset();
    else
        nudgeStart = now();
    // Needed before the shape is set: a nudge starts at its far end, 14 points back, and without
    // one the offset is zero.
    arrowOffset = nudgeOffset();

    updateShape();
    update();
    animate();
}

void ArrowView::showBusy(Point point, bool confirmed) {
    // Taken while the sprite still exists, or the area the arrow covered would not be repainted.
    const QRect arrowWas = arrowSprite.rect().translated(arrowOffset);
    nudgeStart.reset();
    arrowSprite = {};
    update(arrowWas);

    fadeStart.reset();
    ringOpacity = 1;
    // With no ring on show there is nothing to fade, so fadeStart stays unset even when confirmed.
    if (!ringSprite.isNull()) {
        update(ringSprite.rect());
        if (confirmed) {
            // The ring is redrawn green from its own geometry, kept in `target`.
            ringStroke = systemGreen();
            makeRing();
            fadeStart = now();
        } else {
            ringSprite = {};
        }
    }

    if (!spinnerSprite.isNull())
        update(spinnerSprite.rect());
    // y still grows upwards here, so subtracting 26 puts the spinner below the point.
    spinnerAt = {point.x + 26, point.y - 26};
    const QPointF centre = flip(spinnerAt);
    const QRectF disc(centre - QPointF(spinnerSide / 2, spinnerSide / 2), QSizeF(spinnerSide, spinnerSide));
    spinnerSprite = Sprite::make(
        disc,
        [&](QPainter& p) {
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawEllipse(disc);
        },
        spinnerShadow, translucent(),
        [&](QPainter& p) {
            QPainterPath path;
            path.addEllipse(disc);
            outlineOf(p, path, 2, Qt::white, true);
        });
    // tick and paintEvent go by this time. The spinner has no end of its own: it turns until show
    // clears it.
    spinStart = now();
    update(spinnerSprite.rect());

    updateShape();
    animate();
}

QPoint ArrowView::nudgeOffset() const {
    if (!nudgeStart)
        return {};
    // One cycle is 1.1 s, out and back. At 0.825 s `cycle` is 1.5 and progress 0.5, which the
    // symmetric curve leaves at 0.5, so the arrow stands 7 of its 14 points back.
    const double cycle = std::fmod(now() - *nudgeStart, 2 * nudgeSeconds) / nudgeSeconds;
    const double progress = cycle <= 1 ? cycle : 2 - cycle;
    const double remaining = 1 - easeInEaseOut().valueForProgress(progress);
    // Whole pixels let the image and its region move alike, and let tick skip frames in which
    // nothing moved.
    return (nudgeVector * remaining).toPoint();
}

void ArrowView::animate() {
    if (nudgeStart || fadeStart || spinStart) {
        // Starting a running timer again would begin its interval afresh and put off the next
        // frame.
        if (!frames.isActive())
            frames.start();
    } else {
        frames.stop();
    }
}

void ArrowView::tick() {
    bool shapeChanged = false;
    if (nudgeStart && !arrowSprite.isNull()) {
        const QPoint offset = nudgeOffset();
        if (offset != arrowOffset) {
            update(arrowSprite.rect().translated(arrowOffset));
            arrowOffset = offset;
            update(arrowSprite.rect().translated(arrowOffset));
            shapeChanged = true;
        }
    }
    if (fadeStart) {
        const double elapsed = now() - *fadeStart;
        // Asked for before the sprite may be cleared below, while its rectangle is still known.
        update(ringSprite.rect());
        if (elapsed >= fadeSeconds) {
            fadeStart.reset();
            ringSprite = {};
            shapeChanged = true;
        } else {
            // 0.18 s into the 0.45 s fade the ring is at 0.6. Fading leaves the shape alone; the
            // ring's end changes it.
            ringOpacity = 1 - elapsed / fadeSeconds;
        }
    }
    if (spinStart)
        update(spinnerSprite.rect());
    if (shapeChanged)
        updateShape();
    animate();
}

// Joins the sprites' regions, the arrow's at its current offset, in the panel's coordinates. It
// has to follow a change of sprite or offset, or an opaque panel stays cut to the old outline.
void ArrowView::updateShape() {
    auto* panel = dynamic_cast<FloatingPanel*>(window());
    if (!panel || panel->translucent())
        return;
    QRegion region = ringSprite.region;
    region += arrowSprite.region.translated(arrowOffset);
    region += spinnerSprite.region;
    panel->setShape(region.translated(mapTo(panel, QPoint(0, 0))));
}

void ArrowView::paintEvent(QPaintEvent* event) {
    ++painted;
    QPainter painter(this);
    const QRect dirty = event->rect();
    if (!ringSprite.isNull() && dirty.intersects(ringSprite.rect())) {
        painter.setOpacity(fadeStart ? ringOpacity : 1);
        painter.drawImage(ringSprite.origin, ringSprite.image);
        // Back to full, or the arrow and the spinner would fade with the ring.
        painter.setOpacity(1);
    }
    if (!arrowSprite.isNull() && dirty.intersects(arrowSprite.rect().translated(arrowOffset)))
        painter.drawImage(arrowSprite.origin + arrowOffset, arrowSprite.image);
    if (spinStart && dirty.intersects(spinnerSprite.rect())) {
        painter.drawImage(spinnerSprite.origin, spinnerSprite.image);
        // 0.2 s into a turn of 0.8 s gives 0.25, a rotation of 90 degrees. The spinner is drawn
        // last because the painter stays moved and rotated afterwards.
        const double turns = std::fmod(now() - *spinStart, spinSeconds) / spinSeconds;
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(flip(spinnerAt));
        // A negative turn in the bottom-left space is clockwise on screen, as is a positive
        // rotation of Qt's painter.
        painter.rotate(360 * turns);
        QPen pen(kestrioBlue(), 3);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // 28 / 2 - 6 gives a radius of 8 inside the disc's 14. drawArc counts sixteenths of a
        // degree, so 70 % of a turn is 4032.
        const double inset = spinnerSide / 2 - 6;
        // An ellipse path starts at its right-most point and runs anticlockwise; 70 % of it.
        painter.drawArc(QRectF(-inset, -inset, 2 * inset, 2 * inset), 0,
                        static_cast<int>(std::lround(0.7 * 360 * 16)));
    }
}

} // namespace kestrio
