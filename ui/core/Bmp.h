// The BMP reader behind CBitmap::LoadFromFile. BMP files are outside input: every size, offset
// and count is checked against the data before use. Accepted: Windows bitmaps with a core (12),
// info (40) or later (52, 56, 108, 124 byte) header, uncompressed (BI_RGB) at 1, 4, 8, 16, 24
// or 32 bits per pixel, or BI_BITFIELDS at 16 or 32 bits; bottom-up or top-down. The result is
// opaque, as the platform's bitmap copy treats the fourth byte as reserved. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ui/core/Backend.h"

namespace ui {

// Largest accepted image: each side at most 16384 pixels and 2^24 pixels in all.
inline constexpr int kBmpMaxSide = 16384;
inline constexpr int64_t kBmpMaxPixels = int64_t(1) << 24;
// Largest picture file read (BMP or PNG), in bytes.
inline constexpr int64_t kMaxPictureFileSize = int64_t(1) << 28;

// Decodes `size` bytes at `data` into `out` (opaque ARGB, top row first). False, with `out`
// empty, for anything truncated, inconsistent or unsupported.
bool DecodeBmp(const uint8_t* data, size_t size, Image& out);
// Reads the file at `path` (UTF-8) and decodes it.
bool LoadBmpFile(const std::string& path, Image& out);
// Reads the file at `path` whole (a regular file of at most kMaxPictureFileSize bytes) and
// decodes it with `decode` (DecodeBmp, DecodePng).
bool LoadPictureFile(const std::string& path, bool (*decode)(const uint8_t*, size_t, Image&),
                     Image& out);

// The decoded file at `path`, read once and kept until the file changes: every call checks the
// file's identity (device, inode, size, times) and the change notices of the file system, so a
// file written, replaced or removed is read again, while an unchanged one is not even opened.
// Null when the file cannot be read or decoded. Any thread.
std::shared_ptr<const Image> LoadBmpFileCached(const std::string& path);
// The same for a PNG file (LoadPngFile), in the same bounded set of kept files.
std::shared_ptr<const Image> LoadPngFileCached(const std::string& path);
// The file of a picture drawn with `scale` pixels per logical pixel, a PNG file (its pixels are
// many, and PNG stores them compactly): "a/b.bmp" is "a/b@2x.png" at scale 2 (the name before
// the last dot, or the whole name, gets "@<scale>x.png"); `path` itself at scale 1. Readers that
// know nothing of scales keep reading `path`.
std::string ScaledPicturePath(const std::string& path, int scale);
// Drops every kept file (an image still in use stays until its last user lets it go); the
// next load of each reads it again. Any thread.
void ForgetCachedPictureFiles();

}  // namespace ui
