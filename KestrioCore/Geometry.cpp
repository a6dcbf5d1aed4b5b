/*
 * Works out how large to capture a display, flips coordinates between top-left and bottom-left
 * origins, and compares two thumbnails, all without shared state.
 */
#include "KestrioCore/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kestrio::Geometry {

PixelSize captureSize(double width, double height, double backingScale) {
    const double pixelWidth = width * backingScale;
    const double pixelHeight = height * backingScale;
    // Capped at 1.0 so a small display is not enlarged; 1920×1080 points at scale 2 give
    // 3840×2160, then 1568×882.
    const double factor = std::min(1.0, Limits::maxScreenshotSide / std::max(pixelWidth, pixelHeight));
    const auto side = [factor](double pixels) {
        const double rounded = std::round(pixels * factor); // halves away from zero
        return std::isfinite(rounded) ? std::max(1, static_cast<int>(std::min(rounded, 1e9))) : 1;
    };
    return {side(pixelWidth), side(pixelHeight)};
}

ScreenRect cocoa(const ScreenRect& rect, double mainHeight) {
    // The height is subtracted too because the origin moves to the opposite edge: mainHeight 1000,
    // y 100 and height 50 give 850.
    return {rect.x, mainHeight - rect.y - rect.height, rect.width, rect.height};
}

Point screenPoint(double cocoaX, double cocoaY, double mainHeight) {
    return {cocoaX, mainHeight - cocoaY};
}

bool framesMatch(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, double tolerance) {
    // Refusing empty input also keeps the mean below from dividing by zero.
    if (a.empty() || a.size() != b.size())
        return false;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += static_cast<std::uint64_t>(std::abs(int(a[i]) - int(b[i])));
    return static_cast<double>(sum) / static_cast<double>(a.size()) < tolerance;
}

} // namespace kestrio::Geometry
