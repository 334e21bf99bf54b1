/*
 * Serialises an RgbImage into a complete bitmap in memory, then writes it to disk in one go. An
 * empty byte vector is the encoder's failure signal, which the writer turns into its error code.
 */
#include "tools/skingen/Bmp.h"

#include <fstream>

namespace skingen {
namespace {

// Low byte first, and bits above 16 are dropped: 0x1234 becomes 34 12.
void PutLe16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    PutLe16(out, v & 0xFFFF);
    PutLe16(out, v >> 16);
}

// Together the two headers put the pixels at byte 54.
constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
// 2835 pixels per metre is 72 dots per inch, what most editors write.
constexpr std::uint32_t kPixelsPerMetre = 2835;

}  // namespace

std::vector<std::uint8_t> EncodeBmp24(const RgbImage& image) {
    std::vector<std::uint8_t> out;
    // A valid image yields at least the headers, so an empty result is unambiguous.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgb.size() != static_cast<size_t>(image.width) * image.height * 3) {
        return out;
    }
    // Rounds up to a multiple of 4: width 5 gives 15 bytes, padded to 16, while width 4 stays at
    // 12.
    const std::uint32_t stride = (static_cast<std::uint32_t>(image.width) * 3 + 3) & ~3u;
    const std::uint32_t pixelBytes = stride * static_cast<std::uint32_t>(image.height);
    const std::uint32_t offset = kFileHeaderSize + kInfoHeaderSize;

    out.push_back('B');
    out.push_back('M');
    PutLe32(out, offset + pixelBytes);
    PutLe32(out, 0);  // two reserved words
    PutLe32(out, offset);

    PutLe32(out, kInfoHeaderSize);
    PutLe32(out, static_cast<std::uint32_t>(image.width));
    PutLe32(out, static_cast<std::uint32_t>(image.height));  // positive: bottom-up rows
    PutLe16(out, 1);                                         // planes
    PutLe16(out, 24);                                        // bits per pixel
    PutLe32(out, 0);                                         // BI_RGB, uncompressed
    PutLe32(out, pixelBytes);
    PutLe32(out, kPixelsPerMetre);
    PutLe32(out, kPixelsPerMetre);
    PutLe32(out, 0);  // colours used
    PutLe32(out, 0);  // important colours

    // Rows are written in place: a byte at a time through the vector is slow in debug builds.
    out.resize(offset + pixelBytes, 0);
    // Taken after the resize, which may move the buffer. The resize also zeroed the padding that
    // the loop skips.
    std::uint8_t* dst = out.data() + offset;
    for (int y = image.height - 1; y >= 0; --y, dst += stride) {
        const std::uint8_t* row = image.At(0, y);
        for (int x = 0; x < image.width; ++x) {
            dst[x * 3 + 0] = row[x * 3 + 2];
            dst[x * 3 + 1] = row[x * 3 + 1];
            dst[x * 3 + 2] = row[x * 3 + 0];
        }
    }
    return out;
}

int WriteBmp24(const std::string& path, const RgbImage& image) {
    const std::vector<std::uint8_t> bytes = EncodeBmp24(image);
    // Checked before opening, so a bad image does not truncate an existing file.
    if (bytes.empty())
        return kBmpWriteFailed;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return kBmpWriteFailed;
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a late write error shows in the test below.
    file.close();
    return file ? 0 : kBmpWriteFailed;
}

}  // namespace skingen
