// Feeds arbitrary bytes to the PNG reader; an accepted image must be consistent, opaque and
// usable.
#include <cstddef>
#include <cstdint>

#include "fuzz/pictures/DecodedImage.h"
#include "ui/core/Png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ui::Image image;
    const bool accepted = ui::DecodePng(data, size, image);
    fuzzcheck::CheckDecoded(accepted, image);
    return 0;
}
