#pragma once
// Resizing screenshots and turning them into grey thumbnails.

#include "Kestrio/Image/Jpeg.h"

#include <cstdint>
#include <vector>

namespace kestrio::Image {

// Area-averaged: every source pixel adds to the target pixels it overlaps, by the share it
// covers, so text shrinks without the aliasing of point sampling. An empty source gives black.
RgbImage scaled(RgbImage source, int width, int height);

// One byte of luminance a pixel, rows packed.
std::vector<std::uint8_t> grey(const RgbImage& image);

} // namespace kestrio::Image
