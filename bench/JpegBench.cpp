// Encoding a capture-sized screenshot (1568 x 882, the longest side at its limit) at the
// capture's quality. Goal: under 15 ms.

#include "Kestrio/Image/Jpeg.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdint>
#include <vector>

namespace {

using kestrio::RgbImage;

// A desktop-like picture: flat panels, a title bar, rows of dark "text" strokes and a gradient.
RgbImage screenshot(int width, int height) {
    RgbImage image{width, height, {}};
    // The cast comes first so that the whole product is computed in size_t; 1568 x 882 pixels at 3
    // bytes take 4,148,928 bytes.
    image.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    // A fixed seed gives the same pixels in every run, so times and sizes can be compared.
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t r = 236, g = 236, b = 240;
            if (y < 28) {
                r = g = b = 210;
            } else if (x < 240) {
                // Integer division: at height 882 the panel's red climbs from 41 at y 28 to 99 at
                // y 881.
                r = static_cast<std::uint8_t>(40 + y * 60 / height);
                g = 60;
                b = 90;
            }
            noise = noise * 1664525u + 1013904223u;
            const bool textRow = (y % 22) > 6 && (y % 22) < 18 && x > 260 && x < width - 200;
            // The top four bits range over 0 to 15, so about 5 in 16 pixels of a text row turn
            // dark.
            if (textRow && (noise >> 28) < 5)
                r = g = b = 30;
            auto* pixel = &image.pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            pixel[0] = r;
            pixel[1] = g;
            pixel[2] = b;
        }
    return image;
}

void encodeCapture(benchmark::State& state) {
    const RgbImage image = screenshot(1568, 882);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto jpeg = kestrio::Jpeg::encode(image, 72);
        if (!jpeg) {
            state.SkipWithError("encoding failed");
            break;
        }
        bytes = jpeg->size();
        benchmark::DoNotOptimize(jpeg);
    }
    // Set after the loop from the last encode, and 0 if the first one failed.
    state.counters["jpegBytes"] = static_cast<double>(bytes);
}
BENCHMARK(encodeCapture)->Unit(benchmark::kMillisecond);

// The same picture handed to TurboJPEG as 4:2:0 YCbCr planes (as a scaler could write them in
// place of packed RGB): what skipping the packed image and TurboJPEG's own colour conversion and
// downsampling would save.
void encodeCaptureFromYuvPlanes(benchmark::State& state) {
    const RgbImage image = screenshot(1568, 882);
    tjhandle handle = tjInitCompress();
    std::vector<unsigned char> planes[3];
    unsigned char* plane[3];
    int strides[3];
    for (int component = 0; component < 3; ++component) {
        strides[component] = tjPlaneWidth(component, image.width, TJSAMP_420);
        planes[component].resize(tjPlaneSizeYUV(component, image.width, 0, image.height, TJSAMP_420));
        plane[component] = planes[component].data();
    }
    tjEncodeYUVPlanes(handle, image.pixels.data(), image.width, image.width * 3, image.height, TJPF_RGB,
                      plane, strides, TJSAMP_420, 0);
    const unsigned char* in[] = {plane[0], plane[1], plane[2]};
    std::vector<unsigned char> out(tjBufSize(image.width, image.height, TJSAMP_420));
    unsigned long bytes = 0;
    for (auto _ : state) {
        unsigned char* jpeg = out.data();
        bytes = out.size();
        if (tjCompressFromYUVPlanes(handle, in, image.width, strides, image.height, TJSAMP_420, &jpeg, &bytes,
                                    72, TJFLAG_NOREALLOC) != 0) {
            state.SkipWithError("encoding failed");
            break;
        }
        benchmark::DoNotOptimize(jpeg);
    }
    state.counters["jpegBytes"] = static_cast<double>(bytes);
    tjDestroy(handle);
}
BENCHMARK(encodeCaptureFromYuvPlanes)->Unit(benchmark::kMillisecond);

void decodeCapture(benchmark::State& state) {
    // Encoded once before the loop, so only decoding is timed.
    const auto jpeg = kestrio::Jpeg::encode(screenshot(1568, 882), 72);
    for (auto _ : state) {
        auto image = kestrio::Jpeg::decode(*jpeg);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(decodeCapture)->Unit(benchmark::kMillisecond);

} // namespace
