/*
 * Supplies the ask box's colours and fonts and renders its blurred shadow. Label colours come from
 * the palette passed in and are faded by scaling their alpha. The shadow is drawn once into an
 * image, then softened by repeated box blurs along rows and columns.
 */
#include "Kestrio/AskBar/AskStyle.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrio::AskStyle {
namespace {

// One box-blur pass over the alpha channel along rows (or columns), in place.
void boxBlur(QImage& image, int radius, bool rows) {
    const int width = image.width();
    const int height = image.height();
    const int lines = rows ? height : width;
    const int length = rows ? width : height;
    // The blur writes in place, so each line's alphas are copied first; otherwise the window would
    // read values already blurred.
    std::vector<int> source(static_cast<std::size_t>(length));
    for (int line = 0; line < lines; ++line) {
        auto pixel = [&](int i) -> QRgb& {
            auto* bits = reinterpret_cast<QRgb*>(image.bits());
            return rows ? bits[line * width + i] : bits[i * width + line];
        };
        for (int i = 0; i < length; ++i)
            source[static_cast<std::size_t>(i)] = qAlpha(pixel(i));
        int sum = 0;
        for (int i = -radius; i <= radius; ++i)
            sum += (i >= 0 && i < length) ? source[static_cast<std::size_t>(i)] : 0;
        // The divisor stays the full window at the borders, where outside pixels count as 0. With
        // radius 1, alphas 0, 90, 90 become 30, 60, 60.
        const int span = 2 * radius + 1;
        for (int i = 0; i < length; ++i) {
            int alpha = sum / span;
            pixel(i) = qPremultiply(qRgba(0, 0, 0, alpha));
            int out = i - radius;
            int in = i + radius + 1;
            if (out >= 0)
                sum -= source[static_cast<std::size_t>(out)];
            if (in < length)
                sum += source[static_cast<std::size_t>(in)];
        }
    }
}

} // namespace

QColor green() {
    return QColor(52, 199, 89);
}
QColor orange() {
    return QColor(255, 149, 0);
}

// Multiplies the palette's own alpha instead of replacing it, so a translucent label colour stays
// proportionally translucent.
QColor primary(const QPalette& palette, double opacity) {
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}

QColor secondary(const QPalette& palette, double opacity) {
    return primary(palette, 0.55 * opacity);
}

QColor windowBackground(const QPalette& palette) {
    return palette.color(QPalette::Window);
}

QFont font(int pixelSize, QFont::Weight weight) {
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// Blur reaching past `size` is cut off, so the caller leaves room around the shape.
QImage shadow(const QPainterPath& shape, QSize size, double radius, double offsetY, double opacity,
              double devicePixelRatio) {
    QImage image(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(devicePixelRatio, devicePixelRatio);
        // Comes after the scaling, so the offset is in logical pixels.
        painter.translate(0, offsetY);
        painter.fillPath(shape, QColor(0, 0, 0, int(std::lround(255 * opacity))));
    }
    // Three box passes come close to a Gaussian of about half the radius.
    int box = std::max(1, int(std::lround(radius * devicePixelRatio / 2.2)));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(image, box, true);
        boxBlur(image, box, false);
    }
    // Set only now: QPainter applies an image's ratio itself, which would double the scaling
    // above.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

} // namespace kestrio::AskStyle
