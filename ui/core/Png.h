// The PNG reader behind the skins' sharper pictures. PNG files are outside input: the header's
// size is checked against the BMP reader's bounds before any pixel is allocated, and cairo's
// reader (libpng) refuses anything truncated, corrupt or inconsistent. Accepted: every colour
// type and depth, interlaced or not, when every pixel is opaque: the colour key, not alpha, cuts
// a skinned window, and only an opaque pixel comes through cairo's premultiplied form exactly.
// Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/core/Backend.h"

namespace ui {

// Decodes `size` bytes at `data` into `out` (opaque ARGB, top row first). False, with `out`
// empty, for anything truncated, corrupt, too large for the BMP reader's bounds, or with a pixel
// that is not wholly opaque.
bool DecodePng(const uint8_t* data, size_t size, Image& out);
// Reads the file at `path` (UTF-8) and decodes it.
bool LoadPngFile(const std::string& path, Image& out);

}  // namespace ui
