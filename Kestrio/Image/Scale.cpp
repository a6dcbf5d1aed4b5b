#include "Kestrio/Image/Scale.h"

#include "Kestrio/Image/PlaneWorkers.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <memory>

namespace kestrio::Image {

bool hasAvx2() {
#if defined(__x86_64__)
    // Asked once, not through target_clones: its resolver runs before ThreadSanitizer is ready.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

namespace {

// swscale's vector code handles rows in blocks of up to 32 bytes and reads a little past the last
// one.
constexpr int rowAlignment = 32;
constexpr std::size_t slack = 64;

// On a side of a few pixels, in the source or the target, swscale's area filter weighs pixels
// wrongly: 2 × 2 pixels to 1 give one of them, not their mean, and 37 × 23 to 1 is levels off.
// Along a side shorter than this, the source is repeated and the target made k times larger, then
// brought down by exact k-pixel means; both keep every area mean as it was.
constexpr int shortestSide = 16;

struct ContextFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using Context = std::unique_ptr<SwsContext, ContextFree>;

RgbImage blackImage(int width, int height) {
    width = std::max(0, width);
    height = std::max(0, height);
    return {width, height, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 3)};
}

// How many times to repeat the source and to enlarge the target along one side.
struct Stretch {
    int source = 1;
    int target = 1;
};

Stretch stretchFor(int sourceSide, int targetSide) {
    if (sourceSide >= shortestSide && targetSide >= shortestSide)
        return {};
    Stretch stretch;
    stretch.target = (shortestSide + targetSide - 1) / targetSide;
    const int wanted = std::max(shortestSide, targetSide * stretch.target);
    stretch.source = (wanted + sourceSide - 1) / sourceSide;
    return stretch;
}

RgbPlanes repeated(const RgbPlanes& source, int across, int down) {
    RgbPlanes result = RgbPlanes::black(source.width * across, source.height * down);
    for (int channel = 0; channel < 3; ++channel)
        for (int y = 0; y < result.height; ++y) {
            const std::uint8_t* in =
                source.plane(channel) + std::size_t(y / down) * std::size_t(source.stride);
            std::uint8_t* out = result.plane(channel) + std::size_t(y) * std::size_t(result.stride);
            for (int x = 0; x < result.width; ++x)
                out[x] = in[x / across];
        }
    return result;
}

// Each target pixel the mean of an across × down block.
RgbImage blockMeans(const RgbImage& image, int across, int down) {
    const int width = image.width / across, height = image.height / down;
    RgbImage result = blackImage(width, height);
    const int area = across * down;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int channel = 0; channel < 3; ++channel) {
                int sum = 0;
                for (int dy = 0; dy < down; ++dy)
                    for (int dx = 0; dx < across; ++dx)
                        sum += image.pixels[(std::size_t(y * down + dy) * std::size_t(image.width) +
                                             std::size_t(x * across + dx)) *
                                                3 +
                                            std::size_t(channel)];
                result.pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3 +
                              std::size_t(channel)] = std::uint8_t((sum + area / 2) / area);
            }
    return result;
}

// Target rows that one thread scales and interleaves at a time: their three planes are still in
// the cache when they are interleaved, and the few source rows each band reads again above its
// first row cost little.
constexpr int bandRows = 64;

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

// The frames' buffers are ours: nothing for FFmpeg to free.
void keepPixels(void*, std::uint8_t*) {}

// A frame over one plane of ours, without a copy (a frame without a buffer of its own would be
// copied): swscale scales a band of target rows only from frames.
Frame planeFrame(std::uint8_t* data, int width, int height, int stride) {
    Frame frame(av_frame_alloc());
    if (!frame)
        return {};
    frame->buf[0] = av_buffer_create(data, std::size_t(stride) * std::size_t(height), keepPixels, nullptr, 0);
    if (!frame->buf[0])
        return {};
    frame->data[0] = data;
    frame->linesize[0] = stride;
    frame->width = width;
    frame->height = height;
    frame->format = AV_PIX_FMT_GRAY8;
    return frame;
}

// A row of three planes into packed RGB. Compilers vectorise this byte shuffle only with SSSE3 or
// later, which x86-64 itself does not promise: an AVX2 version where the processor has it.
inline void interleaveRowPlain(const std::uint8_t* __restrict red, const std::uint8_t* __restrict green,
                               const std::uint8_t* __restrict blue, std::uint8_t* __restrict out, int width) {
    for (int x = 0; x < width; ++x) {
        out[3 * x] = red[x];
        out[3 * x + 1] = green[x];
        out[3 * x + 2] = blue[x];
    }
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] void interleaveRowAvx2(const std::uint8_t* red, const std::uint8_t* green,
                                               const std::uint8_t* blue, std::uint8_t* out, int width) {
    interleaveRowPlain(red, green, blue, out, width);
}
#endif

void interleaveRow(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                   std::uint8_t* out, int width) {
#if defined(__x86_64__)
    if (hasAvx2())
        return interleaveRowAvx2(red, green, blue, out, width);
#endif
    interleaveRowPlain(red, green, blue, out, width);
}

// A row of packed RGB into three planes, the other way round.
inline void deinterleaveRowPlain(const std::uint8_t* __restrict in, std::uint8_t* __restrict red,
                                 std::uint8_t* __restrict green, std::uint8_t* __restrict blue, int width) {
    for (int x = 0; x < width; ++x) {
        red[x] = in[3 * x];
        green[x] = in[3 * x + 1];
        blue[x] = in[3 * x + 2];
    }
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] void deinterleaveRowAvx2(const std::uint8_t* in, std::uint8_t* red,
                                                 std::uint8_t* green, std::uint8_t* blue, int width) {
    deinterleaveRowPlain(in, red, green, blue, width);
}
#endif

void deinterleaveRow(const std::uint8_t* in, std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue,
                     int width) {
#if defined(__x86_64__)
    if (hasAvx2())
        return deinterleaveRowAvx2(in, red, green, blue, width);
#endif
    deinterleaveRowPlain(in, red, green, blue, width);
}

// The three colour planes scaled as grey images, a band of target rows at a time, each band
// interleaved into the target as soon as it is scaled. Every band takes the whole source, so
// the pixels are those of one scaling of the whole image, whichever thread does which band.
struct BandScaling {
    const RgbPlanes& source;
    RgbImage& target;
    // The target's planes, reused from one scaling to the next: fresh megabytes each time cost
    // more in page faults than the scaling.
    std::uint8_t* planes;
    int planeStride;
    Frame in[3], out[3];
    std::atomic<bool> failed{false};

    bool framed() const {
        for (int channel = 0; channel < 3; ++channel)
            if (!in[channel] || !out[channel])
                return false;
        return true;
    }

    void operator()(int band) noexcept {
        // Kept from one capture to the next: setting up the area filter's weights for a display
        // costs as much as scaling a plane. One a thread, so no two threads share one: a context
        // keeps scratch rows.
        thread_local Context context;
        context.reset(sws_getCachedContext(context.release(), source.width, source.height, AV_PIX_FMT_GRAY8,
                                           target.width, target.height, AV_PIX_FMT_GRAY8,
                                           SWS_AREA | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
        if (!context) {
            failed = true;
            return;
        }
        const int first = band * bandRows, rows = std::min(bandRows, target.height - first);
        for (int channel = 0; channel < 3; ++channel) {
            SwsContext* c = context.get();
            const bool scaled = sws_frame_start(c, out[channel].get(), in[channel].get()) >= 0 &&
                                sws_send_slice(c, 0, unsigned(source.height)) >= 0 &&
                                sws_receive_slice(c, unsigned(first), unsigned(rows)) >= 0;
            sws_frame_end(c);
            if (!scaled) {
                failed = true;
                return;
            }
        }
        const std::size_t planeSize = std::size_t(planeStride) * std::size_t(target.height);
        for (int y = first; y < first + rows; ++y) {
            const std::uint8_t* red = planes + std::size_t(y) * std::size_t(planeStride);
            interleaveRow(red, red + planeSize, red + 2 * planeSize,
                          target.pixels.data() + std::size_t(y) * std::size_t(target.width) * 3,
                          target.width);
        }
    }
};

template <typename Each>
void inBands(PlaneThreads threads, int rows, Each& each) {
    const int bands = (rows + bandRows - 1) / bandRows;
    if (threads == PlaneThreads::shared)
        PlaneWorkers::shared().forEachBand(bands, each);
    else
        for (int band = 0; band < bands; ++band)
            each(band);
}

RgbImage interleaved(const RgbPlanes& planes, PlaneThreads threads) {
    RgbImage image = blackImage(planes.width, planes.height);
    auto band = [&](int index) noexcept {
        for (int y = index * bandRows; y < std::min(planes.height, (index + 1) * bandRows); ++y) {
            const std::size_t row = std::size_t(y) * std::size_t(planes.stride);
            interleaveRow(planes.plane(0) + row, planes.plane(1) + row, planes.plane(2) + row,
                          image.pixels.data() + std::size_t(y) * std::size_t(planes.width) * 3, planes.width);
        }
    };
    inBands(threads, planes.height, band);
    return image;
}

} // namespace

RgbPlanes RgbPlanes::of(const RgbImage& image) {
    RgbPlanes planes = black(image.width, image.height);
    auto band = [&](int index) noexcept {
        for (int y = index * bandRows; y < std::min(planes.height, (index + 1) * bandRows); ++y) {
            const std::size_t row = std::size_t(y) * std::size_t(planes.stride);
            deinterleaveRow(image.pixels.data() + std::size_t(y) * std::size_t(planes.width) * 3,
                            planes.plane(0) + row, planes.plane(1) + row, planes.plane(2) + row,
                            planes.width);
        }
    };
    inBands(PlaneThreads::shared, planes.height, band);
    return planes;
}

RgbPlanes RgbPlanes::black(int width, int height) {
    if (width <= 0 || height <= 0)
        return {};
    RgbPlanes planes{width, height, (width + rowAlignment - 1) / rowAlignment * rowAlignment, {}};
    planes.pixels.resize(planes.planeSize() * 3 + slack);
    return planes;
}

bool RgbPlanes::consistent() const {
    return width > 0 && height > 0 && stride >= width && stride % rowAlignment == 0 &&
           pixels.size() >= planeSize() * 3 + slack;
}

RgbImage scaled(const RgbPlanes& source, int width, int height, PlaneThreads threads) {
    if (width <= 0 || height <= 0 || !source.consistent())
        return blackImage(width, height);
    if (width == source.width && height == source.height)
        return interleaved(source, threads);

    const Stretch across = stretchFor(source.width, width), down = stretchFor(source.height, height);
    if (across.source > 1 || down.source > 1)
        return blockMeans(scaled(repeated(source, across.source, down.source), width * across.target,
                                 height * down.target, threads),
                          across.target, down.target);
    if (across.target > 1 || down.target > 1)
        return blockMeans(scaled(source, width * across.target, height * down.target, threads), across.target,
                          down.target);

    // The channels as grey images: swscale scales grey without any colour conversion, where
    // packed RGB would go through YUV and planar RGB through a slower path.
    thread_local std::vector<std::uint8_t> targetPlanes;
    const int planeStride = (width + rowAlignment - 1) / rowAlignment * rowAlignment;
    const std::size_t planeSize = std::size_t(planeStride) * std::size_t(height);
    if (targetPlanes.size() < planeSize * 3 + slack)
        targetPlanes.resize(planeSize * 3 + slack);
    RgbImage target = blackImage(width, height);
    BandScaling job{source, target, targetPlanes.data(), planeStride, {}, {}};
    // swscale only reads the source; the frames' const is C's.
    auto* sourcePixels = const_cast<std::uint8_t*>(source.pixels.data());
    for (int channel = 0; channel < 3; ++channel) {
        job.in[channel] = planeFrame(sourcePixels + std::size_t(channel) * source.planeSize(), source.width,
                                     source.height, source.stride);
        job.out[channel] =
            planeFrame(job.planes + std::size_t(channel) * planeSize, width, height, planeStride);
    }
    if (!job.framed())
        return blackImage(width, height);
    inBands(threads, height, job);
    if (job.failed)
        return blackImage(width, height);
    return target;
}

RgbImage scaled(RgbImage source, int width, int height, PlaneThreads threads) {
    const bool whole = source.width > 0 && source.height > 0 &&
                       source.pixels.size() == std::size_t(source.width) * std::size_t(source.height) * 3;
    if (!whole || width <= 0 || height <= 0)
        return blackImage(width, height);
    if (width == source.width && height == source.height)
        return source;
    return scaled(RgbPlanes::of(source), width, height, threads);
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
