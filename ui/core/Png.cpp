#include "ui/core/Png.h"

#include <cairo.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ui/core/Bmp.h"

namespace ui {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The signature, then the first chunk, which must be the 13-byte header.
constexpr size_t kHeaderEnd = 8 + 8 + 13;

uint32_t Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The size the header claims is within the bounds, so the pixels cairo allocates are too, and
// every chunk up to the last lies within the data: the reader allocates what a chunk's length
// claims before it reads the chunk, so a few bytes must not make it claim gigabytes.
bool WithinBounds(const uint8_t* data, size_t size) {
    if (size < kHeaderEnd || std::memcmp(data, kSignature, sizeof kSignature) != 0 ||
        Be32(data + 8) != 13 || std::memcmp(data + 12, "IHDR", 4) != 0)
        return false;
    const uint32_t width = Be32(data + 16), height = Be32(data + 20);
    if (width == 0 || height == 0 || width > uint32_t(kBmpMaxSide) ||
        height > uint32_t(kBmpMaxSide) || int64_t(width) * height > kBmpMaxPixels)
        return false;
    // Each chunk: length, type, data, CRC.
    for (size_t at = sizeof kSignature; size - at >= 12;) {
        const uint32_t length = Be32(data + at);
        if (length > size - at - 12)
            return false;
        if (std::memcmp(data + at + 4, "IEND", 4) == 0)
            return true;
        at += 12 + size_t(length);
    }
    return false;
}

struct Reader {
    const uint8_t* data;
    size_t left;
};

cairo_status_t ReadChunk(void* closure, unsigned char* into, unsigned int length) {
    auto* reader = static_cast<Reader*>(closure);
    if (length > reader->left)
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(into, reader->data, length);
    reader->data += length;
    reader->left -= length;
    return CAIRO_STATUS_SUCCESS;
}

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

}  // namespace

bool DecodePng(const uint8_t* data, size_t size, Image& out) {
    out = Image();
    if (!data || !WithinBounds(data, size))
        return false;
    Reader reader{data, size};
    Surface surface(cairo_image_surface_create_from_png_stream(ReadChunk, &reader),
                    cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return false;
    const cairo_format_t format = cairo_image_surface_get_format(surface.get());
    if (format != CAIRO_FORMAT_RGB24 && format != CAIRO_FORMAT_ARGB32)
        return false;
    const int width = cairo_image_surface_get_width(surface.get());
    const int height = cairo_image_surface_get_height(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    const unsigned char* pixels = cairo_image_surface_get_data(surface.get());
    if (!pixels || width <= 0 || height <= 0)
        return false;
    std::vector<uint32_t> decoded(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(pixels + size_t(y) * stride);
        for (int x = 0; x < width; ++x) {
            // At full alpha the premultiplied colour is the colour itself.
            if (format == CAIRO_FORMAT_ARGB32 && (row[x] >> 24) != 0xFF)
                return false;
            decoded[size_t(y) * width + x] = 0xFF000000u | row[x];
        }
    }
    out.width = width;
    out.height = height;
    out.pixels = std::move(decoded);
    return true;
}

bool LoadPngFile(const std::string& path, Image& out) {
    return LoadPictureFile(path, DecodePng, out);
}

}  // namespace ui
