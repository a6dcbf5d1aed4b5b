/*
 * Renders a shape and its shadow into an image that can be copied later. Sprite::make takes one of
 * two paths: the opaque one paints outline and shape and derives a region from the result, while
 * the translucent one paints the shape apart, blurs its alpha through blurAlpha(), and lays the
 * shape over the tinted blur. All painting is shifted by the sprite's origin, so callers draw in
 * view coordinates.
 */
#include "Kestrio/Overlay/Sprite.h"

#include <QBitmap>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrio {

namespace {

// One sliding-window pass along rows (or columns when `vertical`), clamped at the edges.
void boxPass(QImage& alpha, int radius, bool vertical) {
    const int width = alpha.width();
    const int height = alpha.height();
    const int lines = vertical ? width : height;
    const int length = vertical ? height : width;
    const auto stride = alpha.bytesPerLine();
    std::vector<int> line(static_cast<std::size_t>(length));
    uchar* bits = alpha.bits();
    auto at = [&](int lineIndex, int i) -> uchar& {
        return vertical ? bits[i * stride + lineIndex] : bits[lineIndex * stride + i];
    };
    const int window = 2 * radius + 1;
    for (int l = 0; l < lines; ++l) {
        // Works from a copy, because the results overwrite the pixels that later windows still
        // have to read.
        for (int i = 0; i < length; ++i)
            line[static_cast<std::size_t>(i)] = at(l, i);
        auto sample = [&](int i) { return line[static_cast<std::size_t>(std::clamp(i, 0, length - 1))]; };
        int sum = 0;
        for (int i = -radius; i <= radius; ++i)
            sum += sample(i);
        for (int i = 0; i < length; ++i) {
            at(l, i) = static_cast<uchar>(sum / window);
            sum += sample(i + radius + 1) - sample(i - radius);
        }
    }
}

} // namespace

// Expects one byte per pixel. Solving the formula below for the radius, sigma 4 gives a width of
// about 8.06 and a radius of 3.53, rounded to 4; a tiny sigma still blurs with radius 1.
void blurAlpha(QImage& alpha, double sigma) {
    if (alpha.isNull() || sigma <= 0)
        return;
    // Three boxes of width w have the variance of a Gaussian with sigma² = (w² − 1) / 4.
    const int radius = std::max(1, static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(alpha, radius, false);
        boxPass(alpha, radius, true);
    }
}

Sprite Sprite::make(const QRectF& bounds, const std::function<void(QPainter&)>& draw, const Shadow& shadow,
                    bool translucent, const std::function<void(QPainter&)>& outline) {
    Sprite sprite;
    // Room for the blur, which spreads about 1.5 times the shadow radius, plus the larger offset:
    // radius 8 and offset (0, 4) give 12 + 4 + 2 = 18. Without a shadow, 3 is enough for the grown
    // outline.
    const int margin =
        translucent
            ? static_cast<int>(std::ceil(
                  shadow.radius * 1.5 + std::max(std::abs(shadow.offset.x()), std::abs(shadow.offset.y())))) +
                  2
            : 3;
    const QRect area = bounds.toAlignedRect().adjusted(-margin, -margin, margin, margin);
    if (area.isEmpty())
        return sprite;
    sprite.origin = area.topLeft();
    sprite.image = QImage(area.size(), QImage::Format_ARGB32_Premultiplied);
    sprite.image.fill(Qt::transparent);

    if (!translucent) {
        QPainter painter(&sprite.image);
        painter.translate(-sprite.origin);
        // Painted before smoothing is turned on, so its pixels are fully covered and the shape's
        // smoothed edge blends into the outline colour instead of into transparency.
        outline(painter);
        painter.setRenderHint(QPainter::Antialiasing);
        draw(painter);
        painter.end();
        const QImage covered = sprite.image.createAlphaMask(Qt::ThresholdAlphaDither);
        // The mask starts at the image's corner, so the region is moved back to view coordinates.
        sprite.region = QRegion(QBitmap::fromImage(covered)).translated(sprite.origin);
        return sprite;
    }

    QImage shape(area.size(), QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
        QPainter painter(&shape);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(-sprite.origin);
        draw(painter);
    }
    if (shadow.opacity > 0) {
        // CALayer-style shadow radius is about twice the Gaussian's sigma.
        QImage alpha = shape.convertToFormat(QImage::Format_Alpha8);
        blurAlpha(alpha, shadow.radius / 2);
        QImage dark(area.size(), QImage::Format_ARGB32_Premultiplied);
        dark.fill(Qt::black);
        {
            QPainter painter(&dark);
            // Keeps the black only in proportion to the blurred alpha, which turns the mask into a
            // soft black shadow; the opacity is applied when it is drawn below.
            painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            painter.drawImage(0, 0, alpha);
        }
        QPainter painter(&sprite.image);
        painter.setOpacity(shadow.opacity);
        painter.drawImage(shadow.offset, dark);
    }
    // The shape goes on last, so it covers the part of the shadow beneath it.
    QPainter painter(&sprite.image);
    painter.drawImage(0, 0, shape);
    sprite.region = QRegion(sprite.rect());
    return sprite;
}

} // namespace kestrio
