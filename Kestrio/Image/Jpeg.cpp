#include "Kestrio/Image/Jpeg.h"

#include <turbojpeg.h>

#include <climits>
#include <memory>

namespace kestrio::Jpeg {

namespace {

struct HandleDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleDeleter>;

// Chroma at half resolution: screenshots stay legible and encode fast and small.
constexpr int subsampling = TJSAMP_420;

} // namespace

std::optional<Bytes> encode(const RgbImage& image, int quality) {
    if (image.width <= 0 || image.height <= 0 || quality < 1 || quality > 100)
        return std::nullopt;
    const auto pitch = static_cast<std::size_t>(image.width) * 3;
    if (pitch > INT_MAX || image.pixels.size() / pitch != static_cast<std::size_t>(image.height) ||
        image.pixels.size() % pitch != 0)
        return std::nullopt;
    const unsigned long bound = tjBufSize(image.width, image.height, subsampling);
    if (bound == static_cast<unsigned long>(-1))
        return std::nullopt;
    Handle handle(tjInitCompress());
    if (!handle)
        return std::nullopt;
    // Compressing straight into our own buffer, sized for the worst case, spares a copy.
    Bytes jpeg(bound);
    unsigned char* out = jpeg.data();
    unsigned long size = bound;
    if (tjCompress2(handle.get(), image.pixels.data(), image.width, static_cast<int>(pitch), image.height,
                    TJPF_RGB, &out, &size, subsampling, quality, TJFLAG_NOREALLOC) != 0)
        return std::nullopt;
    jpeg.resize(size);
    return jpeg;
}

std::optional<RgbImage> decode(const Bytes& jpeg) {
    if (jpeg.empty())
        return std::nullopt;
    Handle handle(tjInitDecompress());
    if (!handle)
        return std::nullopt;
    int width = 0;
    int height = 0;
    int sampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(handle.get(), jpeg.data(), jpeg.size(), &width, &height, &sampling,
                            &colorspace) != 0 ||
        width <= 0 || height <= 0)
        return std::nullopt;
    // A few bytes can claim 65535 × 65535 pixels; nothing we decode is larger than a screen.
    constexpr std::size_t maxPixels = std::size_t(1) << 26;
    if (static_cast<std::size_t>(width) * static_cast<std::size_t>(height) > maxPixels)
        return std::nullopt;
    RgbImage image{width, height, {}};
    image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    // A warning (a truncated or slightly corrupt stream) still leaves a whole image, as other
    // decoders show it; only errors make it unreadable.
    if (tjDecompress2(handle.get(), jpeg.data(), jpeg.size(), image.pixels.data(), width, 0, height, TJPF_RGB,
                      0) != 0 &&
        tjGetErrorCode(handle.get()) != TJERR_WARNING)
        return std::nullopt;
    return image;
}

} // namespace kestrio::Jpeg
