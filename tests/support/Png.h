// PNG files made at run time for the tests of the PNG reader and of the sharper skin pictures:
// any header, rows as given, and chunks in any order, so a test can make the file it needs.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ui/core/Types.h"

namespace zelvo::test {

using PngBytes = std::vector<uint8_t>;

inline void PutPngBe32(PngBytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

// One chunk: length, type, data, and the CRC of type and data.
inline PngBytes PngChunk(const std::string& type, const PngBytes& data) {
    PngBytes out;
    PutPngBe32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    PutPngBe32(out,
               static_cast<uint32_t>(crc32(0, out.data() + 4, static_cast<uInt>(out.size() - 4))));
    return out;
}

inline PngBytes PngHeader(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType,
                          uint8_t interlace = 0) {
    PngBytes data;
    PutPngBe32(data, width);
    PutPngBe32(data, height);
    data.insert(data.end(), {depth, colourType, 0, 0, interlace});
    return PngChunk("IHDR", data);
}

// The data of an IDAT chunk: the raw rows (each with its filter byte) deflated.
inline PngBytes PngImageData(const PngBytes& rows) {
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    PngBytes packed(size);
    compress2(packed.data(), &size, rows.data(), static_cast<uLong>(rows.size()), 9);
    packed.resize(size);
    return packed;
}

// The signature and the chunks given, in that order.
inline PngBytes PngFile(const std::vector<PngBytes>& chunks) {
    PngBytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const PngBytes& c : chunks)
        out.insert(out.end(), c.begin(), c.end());
    return out;
}

// A width x height 8-bit RGB file whose pixel (x, y) is colour(x, y).
inline PngBytes RgbPng(int width, int height, const std::function<ui::COLORREF(int, int)>& colour) {
    PngBytes rows;
    for (int y = 0; y < height; ++y) {
        rows.push_back(0);
        for (int x = 0; x < width; ++x) {
            const ui::COLORREF c = colour(x, y);
            rows.insert(rows.end(), {static_cast<uint8_t>(ui::GetRValue(c)),
                                     static_cast<uint8_t>(ui::GetGValue(c)),
                                     static_cast<uint8_t>(ui::GetBValue(c))});
        }
    }
    return PngFile({PngHeader(width, height, 8, 2), PngChunk("IDAT", PngImageData(rows)),
                    PngChunk("IEND", {})});
}

inline bool WritePngFile(const std::string& path, const PngBytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

}  // namespace zelvo::test
