#pragma once
// Colours, fonts and the soft shadow of the ask box. Sizes are logical pixels, which stand for
// the design's points, so fonts are sized in pixels too.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QPalette>

namespace kestrio::AskStyle {

// The accent colour is the overlay's kestrioBlue().
QColor green();
QColor orange();
// Label colours of the current palette; follow light and dark.
QColor primary(const QPalette& palette, double opacity = 1);
QColor secondary(const QPalette& palette, double opacity = 1);
QColor windowBackground(const QPalette& palette);

QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);

// `shape` filled black at `opacity` and blurred by about `radius`, `offsetY` further down, on
// an image of `size` (logical) at `devicePixelRatio`.
QImage shadow(const QPainterPath& shape, QSize size, double radius, double offsetY, double opacity,
              double devicePixelRatio);

} // namespace kestrio::AskStyle
