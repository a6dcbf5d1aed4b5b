#pragma once
// Resizing screenshots and turning them into grey thumbnails.

#include "Kestrio/Image/Jpeg.h"

#include <cstdint>
#include <vector>

namespace kestrio::Image {

// The pixels of an RgbImage one channel after the other (red, green, blue), each channel's rows
// `stride` bytes apart. A grab fills it as cheaply as packed RGB, and the scaler reads it as it
// is. Rows are padded to what swscale's vector code reads and writes at once.
struct RgbPlanes {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<std::uint8_t> pixels;

    // Black, of that size; empty for a side under 1.
    static RgbPlanes black(int width, int height);
    // The planes of packed RGB pixels (width × height × 3 bytes), in bands on the shared workers.
    static RgbPlanes of(const RgbImage& image);
    std::uint8_t* plane(int channel) { return pixels.data() + std::size_t(channel) * planeSize(); }
    const std::uint8_t* plane(int channel) const {
        return pixels.data() + std::size_t(channel) * planeSize();
    }
    std::size_t planeSize() const { return std::size_t(stride) * std::size_t(height); }
    bool consistent() const;
};

// Where the scaling runs: all on the calling thread, or in bands of rows shared out among it and
// the two shared workers (PlaneWorkers). The pixels are the same either way.
enum class PlaneThreads { calling, shared };

// Area-averaged: every source pixel adds to the target pixels it overlaps, by the share it
// covers, so text shrinks without the aliasing of point sampling; enlarging interpolates
// linearly. An empty or inconsistent source gives black.
RgbImage scaled(const RgbPlanes& source, int width, int height, PlaneThreads threads = PlaneThreads::shared);
RgbImage scaled(RgbImage source, int width, int height, PlaneThreads threads = PlaneThreads::shared);

// Whether the processor has AVX2, for the passes over every pixel that have a version for it.
bool hasAvx2();

// One byte of luminance a pixel, rows packed.
std::vector<std::uint8_t> grey(const RgbImage& image);

} // namespace kestrio::Image
