// Feeds arbitrary bytes to the BMP reader; an accepted image must be consistent and usable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ui/core/Bmp.h"
#include "ui/core/Dc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ui::Image image;
    if (!ui::DecodeBmp(data, size, image)) {
        // A refused input must leave no pixels behind in the image.
        if (!image.pixels.empty())
            std::abort();
        return 0;
    }
    // The signs are tested first, since a negative side cast to size_t would become a huge number.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != size_t(image.width) * size_t(image.height))
        std::abort();
    for (uint32_t p : image.pixels)
        if ((p >> 24) != 0xFF)
            std::abort();
    // Caps the bitmap work per input: 64 x 64 pixels still goes through, 65 x 64 does not.
    if (image.pixels.size() <= 4096) {
        ui::CBitmap bitmap;
        if (!bitmap.CreateFromImage(image) || bitmap.Width() != image.width)
            std::abort();
    }
    return 0;
}
