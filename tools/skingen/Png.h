// PNG files of opaque pictures, as the skin loader reads the sharper pictures (ui/core/Png.h).
// Pure functions; safe to call from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/skingen/Bmp.h"

namespace skingen {

// The file bytes: 8-bit RGB without alpha, one deflate stream, so every pixel, the colour key's
// included, reads back exactly. Empty when the image is empty, its pixel buffer does not match
// its size, or compression fails.
std::vector<std::uint8_t> EncodePng(const RgbImage& image);

}  // namespace skingen
