// Feeds arbitrary bytes to the BMP reader; an accepted image must be consistent and usable.
#include <cstddef>
#include <cstdint>

#include "fuzz/pictures/DecodedImage.h"
#include "ui/core/Bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ui::Image image;
    const bool accepted = ui::DecodeBmp(data, size, image);
    fuzzcheck::CheckDecoded(accepted, image);
    return 0;
}
