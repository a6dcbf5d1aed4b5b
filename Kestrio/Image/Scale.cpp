/*
 * Resizes packed RGB images by area averaging and reduces them to luminance. scaled() gets the
 * shares for columns and rows separately from taps(), resizes each row into a float buffer, then
 * blends those rows into the target. Keeping floats between the passes means that pixel values are
 * rounded to bytes just once.
 */
#include "Kestrio/Image/Scale.h"

#include <algorithm>
#include <cmath>

namespace kestrio::Image {

namespace {

// One source position and its weight; the weights for one target position add up to about 1.
struct Tap {
    int source;
    float weight;
};

// For each target position, the source positions it covers and their normalised shares.
std::vector<std::vector<Tap>> taps(int sourceLength, int targetLength) {
    std::vector<std::vector<Tap>> result(static_cast<std::size_t>(targetLength));
    // Source positions per target position. From 5 to 2 it is 2.5: target 0 covers 0 to 2.5 and
    // takes positions 0, 1 and 2 with weights 0.4, 0.4 and 0.2.
    const double ratio = double(sourceLength) / double(targetLength);
    for (int t = 0; t < targetLength; ++t) {
        const double begin = t * ratio;
        const double end = (t + 1) * ratio;
        auto& row = result[std::size_t(t)];
        // Capped at the source length, since rounding in the product could push the ceiling one
        // past the end.
        for (int s = int(std::floor(begin)); s < std::min(sourceLength, int(std::ceil(end))); ++s) {
            const double share = std::min(end, s + 1.0) - std::max(begin, double(s));
            if (share > 0)
                row.push_back({s, float(share / ratio)});
        }
    }
    return result;
}

} // namespace

RgbImage scaled(RgbImage source, int width, int height) {
    RgbImage target{width, height, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 3)};
    // The loops below index the pixels without bounds checks, so the buffer has to match the
    // stated size exactly.
    if (width <= 0 || height <= 0 || source.width <= 0 || source.height <= 0 ||
        source.pixels.size() != std::size_t(source.width) * std::size_t(source.height) * 3)
        return target;
    if (width == source.width && height == source.height)
        return source;

    const auto across = taps(source.width, width);
    const auto down = taps(source.height, height);
    // Horizontal pass into floats, then the vertical one.
    std::vector<float> rows(std::size_t(source.height) * std::size_t(width) * 3);
    for (int y = 0; y < source.height; ++y) {
        const std::uint8_t* in = source.pixels.data() + std::size_t(y) * std::size_t(source.width) * 3;
        float* out = rows.data() + std::size_t(y) * std::size_t(width) * 3;
        for (int x = 0; x < width; ++x) {
            float r = 0, g = 0, b = 0;
            for (const Tap& tap : across[std::size_t(x)]) {
                const std::uint8_t* pixel = in + std::size_t(tap.source) * 3;
                r += pixel[0] * tap.weight;
                g += pixel[1] * tap.weight;
                b += pixel[2] * tap.weight;
            }
            out[x * 3] = r;
            out[x * 3 + 1] = g;
            out[x * 3 + 2] = b;
        }
    }
    std::vector<float> sum(std::size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (const Tap& tap : down[std::size_t(y)]) {
            const float* in = rows.data() + std::size_t(tap.source) * std::size_t(width) * 3;
            for (std::size_t i = 0; i < sum.size(); ++i)
                sum[i] += in[i] * tap.weight;
        }
        std::uint8_t* out = target.pixels.data() + std::size_t(y) * std::size_t(width) * 3;
        // Rounds to nearest, so 254.6 becomes 255, and the clamp keeps the cast to a byte from
        // wrapping.
        for (std::size_t i = 0; i < sum.size(); ++i)
            out[i] = std::uint8_t(std::clamp(std::lround(sum[i]), 0L, 255L));
    }
    return target;
}

std::vector<std::uint8_t> grey(const RgbImage& image) {
    // Negative sides count as zero; cast directly they would become huge sizes.
    const std::size_t count = std::size_t(std::max(0, image.width)) * std::size_t(std::max(0, image.height));
    std::vector<std::uint8_t> result(count);
    if (image.pixels.size() != count * 3)
        return result;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = image.pixels.data() + i * 3;
        // The weights add up to 1000 and the 500 rounds to nearest: white gives 255500 / 1000 =
        // 255, pure red 76745 / 1000 = 76.
        result[i] = std::uint8_t((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
    }
    return result;
}

} // namespace kestrio::Image
