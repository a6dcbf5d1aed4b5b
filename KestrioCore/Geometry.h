#pragma once
// Sizes and coordinate conversions shared by the screen capture and the overlay.

#include "KestrioCore/GuideContracts.h"

#include <cstdint>
#include <span>

namespace kestrio::Geometry {

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

// The pixel size to capture a display of `width` × `height` points at: the backing scale
// applied, then shrunk to fit Limits::maxScreenshotSide on the longer side; each at least 1.
PixelSize captureSize(double width, double height, double backingScale);

// Between top-left-origin rectangles and bottom-left-origin ones (its own inverse).
ScreenRect cocoa(const ScreenRect& rect, double mainHeight);
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};
Point screenPoint(double cocoaX, double cocoaY, double mainHeight);

// Whether two grey thumbnails show the same picture: same length, not empty, and a mean
// absolute difference per byte below `tolerance`.
bool framesMatch(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, double tolerance = 1.5);

} // namespace kestrio::Geometry
