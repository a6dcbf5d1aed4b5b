#include "Kestrio/Image/Jpeg.h"

#include <turbojpeg.h>

#include <memory>

namespace kestrio::Jpeg {

namespace {
struct HandleDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleDeleter>;
struct BufferDeleter {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};
} // namespace

std::optional<Bytes> encode(const RgbImage& image, int quality) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != std::size_t(image.width) * std::size_t(image.height) * 3)
        return std::nullopt;
    Handle handle(tjInitCompress());
    if (!handle)
        return std::nullopt;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int status = tjCompress2(handle.get(), image.pixels.data(), image.width, 0, image.height, TJPF_RGB, &out,
                                   &size, TJSAMP_420, quality, TJFLAG_FASTDCT);
    std::unique_ptr<unsigned char, BufferDeleter> owned(out);
    if (status != 0 || !out)
        return std::nullopt;
    return Bytes(out, out + size);
}

std::optional<RgbImage> decode(const Bytes& jpeg) {
    if (jpeg.empty())
        return std::nullopt;
    Handle handle(tjInitDecompress());
    if (!handle)
        return std::nullopt;
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(handle.get(), jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colourspace) != 0 ||
        width <= 0 || height <= 0)
        return std::nullopt;
    RgbImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 3)};
    if (tjDecompress2(handle.get(), jpeg.data(), jpeg.size(), image.pixels.data(), width, 0, height, TJPF_RGB, 0) != 0)
        return std::nullopt;
    return image;
}

} // namespace kestrio::Jpeg
