#pragma once
// A shape drawn once into an image together with its soft shadow, so that an animation only
// copies pixels. For an opaque, shaped panel there is no shadow (nothing beneath to darken);
// the sprite then carries the region of pixels it covers, grown a little so that the outline's
// smoothed edge is not cut off.

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRegion>

#include <functional>

class QPainter;
class QRectF;

namespace kestrio {

struct Shadow {
    double opacity = 0;
    double radius = 0; // blur radius in points
    QPointF offset;    // in view coordinates (y down)
};

struct Sprite {
    QImage image;
    QPoint origin;  // where the image's top-left corner goes in the view
    QRegion region; // the covered pixels in view coordinates, for shaped panels

    bool isNull() const { return image.isNull(); }
    QRect rect() const { return {origin, image.size()}; }

    // `bounds` holds everything `draw` paints (in view coordinates). `outline` paints, without
    // smoothing, the shape grown by a point or two in its outline colour: the opaque variant
    // draws it first and takes its region from it.
    static Sprite make(const QRectF& bounds, const std::function<void(QPainter&)>& draw, const Shadow& shadow,
                       bool translucent, const std::function<void(QPainter&)>& outline);
};

// Blurs an 8-bit alpha image in place: three box passes each way, close to a Gaussian of
// `sigma` pixels.
void blurAlpha(QImage& alpha, double sigma);

} // namespace kestrio
