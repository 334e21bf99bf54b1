// Bitmaps written at run time for the tests that draw skins: a 24-bit BMP writer and the
// conversion of a rendered pixel back to a COLORREF.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ui/core/Types.h"

namespace zelvo::test {

// Writes a width x height BMP whose pixel (x, y) is colour(x, y); bottom-up rows, as editors
// write them.
inline bool WriteBmp(const std::string& path, int width, int height,
                     const std::function<ui::COLORREF(int, int)>& colour) {
    const uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
    const uint32_t pixelBytes = stride * static_cast<uint32_t>(height);
    std::vector<uint8_t> out;
    auto put16 = [&out](uint32_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto put32 = [&put16](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    out.push_back('B');
    out.push_back('M');
    put32(54 + pixelBytes);
    put32(0);
    put32(54);
    put32(40);
    put32(static_cast<uint32_t>(width));
    put32(static_cast<uint32_t>(height));
    put16(1);
    put16(24);
    put32(0);
    put32(pixelBytes);
    put32(2835);
    put32(2835);
    put32(0);
    put32(0);
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const ui::COLORREF c = colour(x, y);
            out.push_back(ui::GetBValue(c));
            out.push_back(ui::GetGValue(c));
            out.push_back(ui::GetRValue(c));
        }
        for (uint32_t pad = static_cast<uint32_t>(width) * 3; pad < stride; ++pad)
            out.push_back(0);
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file);
}

// A rendered pixel (0xAARRGGBB) as a COLORREF, ignoring alpha.
inline ui::COLORREF ToColorRef(uint32_t argb) {
    return ui::RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
}

}  // namespace zelvo::test
