#pragma once
// The accent colour of the overlay and the ask box.

#include <QColor>

namespace kestrio {

// sRGB 20/255, 99/255, 1.0 (about #1463FF).
inline const QColor& kestrioBlue() {
    static const QColor colour = QColor::fromRgbF(20.0f / 255, 99.0f / 255, 1.0f);
    return colour;
}

} // namespace kestrio
