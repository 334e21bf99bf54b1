// Uncompressed 24-bit Windows bitmap files: the format of the pictures a theme names.
// Pure functions; safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace skingen {

// An opaque RGB picture, rows top to bottom, three bytes (R, G, B) per pixel.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    RgbImage() = default;
    RgbImage(int w, int h) : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3, 0) {}

    std::uint8_t* At(int x, int y) { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
    const std::uint8_t* At(int x, int y) const {
        return &rgb[(static_cast<size_t>(y) * width + x) * 3];
    }
};

// The file bytes: BITMAPFILEHEADER, BITMAPINFOHEADER (40 bytes, 24 bits, BI_RGB), then the rows
// bottom-up in B, G, R order, each padded to a multiple of 4 bytes. Empty when the image is
// empty or its pixel buffer does not match its size.
std::vector<std::uint8_t> EncodeBmp24(const RgbImage& image);

// Writes EncodeBmp24 of the image to `path`. 0 on success, kBmpWriteFailed otherwise.
inline constexpr int kBmpWriteFailed = -2;
int WriteBmp24(const std::string& path, const RgbImage& image);

}  // namespace skingen
