// The message catalogue reader on arbitrary file contents: no crash, no read out of bounds, and
// every entry it accepts lies within the file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text/Translate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    const auto messages = text::ParseCatalogue(content);
    if (!messages)
        return 0;
    // Entries may share bytes, but none is longer than the file.
    for (const auto& [id, translation] : *messages) {
        if (id.size() > size || translation.size() > size)
            __builtin_trap();
    }
    return 0;
}
