// Drives a FileResource with arbitrary sizes and (chunk, piece) positions as peers send them:
// every access stays inside the buffer, and exactly the positions inside the file are accepted.
#include "engine/src/store/FileResource.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

namespace {

int32_t Take32(const uint8_t*& at, const uint8_t* end) {
    uint32_t v = 0;
    for (int i = 0; i < 4 && at < end; ++i)
        v = v << 8 | *at++;
    return static_cast<int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    using nexlo::FileResource;
    const uint8_t* at = bytes;
    const uint8_t* end = bytes + size;

    // Sizes up to 1 MiB keep runs fast; the bounds are what matters, and negative or huge sizes
    // go through the refusal path.
    int32_t requested = Take32(at, end);
    int32_t fileSize = requested >= 0 ? requested % (1 << 20) : requested;
    FileResource r;
    bool allocated = r.allocate(fileSize);
    if (allocated != (fileSize >= 0))
        std::abort();
    if (!allocated)
        return 0;

    uint8_t piece[FileResource::kPieceSize];
    while (end - at >= 9) {
        int32_t chunk = Take32(at, end);
        int32_t index = Take32(at, end);
        uint8_t fill = *at++;
        std::memset(piece, fill, sizeof piece);
        // Sometimes hand over fewer than 512 bytes.
        size_t length = (fill & 1) ? sizeof piece : fill % sizeof piece;
        int64_t number = int64_t{chunk} * FileResource::kPiecesPerChunk + index;
        bool inside = number >= 0 && number < r.pieceCount();
        bool written = r.writePiece(chunk, index, std::span<const uint8_t>(piece, length));
        if (written != (inside && length == sizeof piece))
            std::abort();
        std::span<const uint8_t> read = r.readPiece(chunk, index);
        if (read.empty() == inside)
            std::abort();
        if (written &&
            (read[0] != fill || read[511] != fill || !r.hasPiece(static_cast<int32_t>(number))))
            std::abort();
    }
    if (r.contents().size() != static_cast<size_t>(fileSize))
        std::abort();
    return 0;
}
