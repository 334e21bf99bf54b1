// What every picture reader promises of what it returns, checked after each fuzz input: nothing
// when it refuses, else an opaque image of consistent size that the framework can draw.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "ui/core/Backend.h"
#include "ui/core/Dc.h"

namespace fuzzcheck {

inline void CheckDecoded(bool accepted, const ui::Image& image) {
    if (!accepted) {
        if (!image.pixels.empty() || image.width != 0)
            std::abort();
        return;
    }
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != size_t(image.width) * size_t(image.height))
        std::abort();
    for (uint32_t p : image.pixels)
        if ((p >> 24) != 0xFF)
            std::abort();
    if (image.pixels.size() <= 4096) {
        ui::CBitmap bitmap;
        if (!bitmap.CreateFromImage(image) || bitmap.Width() != image.width)
            std::abort();
    }
}

}  // namespace fuzzcheck
