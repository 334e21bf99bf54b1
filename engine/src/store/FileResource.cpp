/*
 * Holds a file as a single buffer of whole 512-byte pieces, filled either by reading a local file
 * or by copying in pieces as they arrive, in whatever order. The same piece number indexes the
 * buffer for reads and writes and the map of received pieces. Allocating and loading both begin by
 * discarding the old state, and a failed load ends with an empty resource.
 */
#include "engine/src/store/FileResource.h"

#include <algorithm>

#include "engine/src/store/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace nexlo {

bool FileResource::setKind(uint8_t kind) {
    if (kind != kKindApplication && kind != kKindConfiguration)
        return false;
    m_kind = kind;
    return true;
}

bool FileResource::allocate(int32_t size) {
    discard();
    if (size < 0 || size > kMaxSize)
        return false;
    // For size 1000 this is (1000 + 511) / 512 = 2 pieces, so a 1024-byte buffer; size 0 needs no
    // piece and leaves the buffer null.
    int32_t pieces = piecesFor(size);
    if (pieces > 0) {
        // Value-initialised: the tail of the last piece reads as zeros.
        m_buffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(pieces) * kPieceSize]());
        if (!m_buffer)
            return false;
        m_pieceMap.assign(static_cast<size_t>(pieces), 0);
    }
    // Set last, so the refusals above return with size and count still 0 from discard().
    m_size = size;
    m_pieceCount = pieces;
    return true;
}

bool FileResource::load(const std::string& path) {
    discard();
    int fd = OpenRegularFile(path, O_RDONLY, kMaxSize);
    if (fd < 0)
        return false;
    struct stat info {};
    // The bound is checked before the cast, which could otherwise cut a large st_size down to a
    // plausible int32_t.
    bool ok = ::fstat(fd, &info) == 0 && info.st_size >= 0 && info.st_size <= kMaxSize &&
              allocate(static_cast<int32_t>(info.st_size));
    size_t done = 0;
    while (ok && done < static_cast<size_t>(m_size)) {
        ssize_t n = ::read(fd, m_buffer.get() + done, static_cast<size_t>(m_size) - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;  // shrank or failed while being read
        else
            done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (!ok) {
        discard();
        return false;
    }
    identifier = Sha1(path);
    digest = Sha1(m_buffer.get(), static_cast<size_t>(m_size));
    return true;
}

bool FileResource::writePiece(int32_t chunk, int32_t piece, std::span<const uint8_t> bytes) {
    // 64-bit, so no chunk number from a peer can overflow into a valid position.
    int64_t number = int64_t{chunk} * kPiecesPerChunk + piece;
    if (number < 0 || number >= m_pieceCount || bytes.size() < static_cast<size_t>(kPieceSize))
        return false;
    std::memcpy(m_buffer.get() + number * kPieceSize, bytes.data(), kPieceSize);
    uint8_t& mark = m_pieceMap[static_cast<size_t>(number)];
    // A piece that arrives twice is copied again but counted once, so `received` cannot pass the
    // file size.
    if (m_progress != nullptr && mark == 0) {
        // The last piece counts only the bytes inside the file.
        const int64_t start = number * kPieceSize;
        // With size 1000, piece 1 starts at 512 and adds min(512, 488) = 488.
        m_progress->received.fetch_add(std::min<int64_t>(kPieceSize, m_size - start));
    }
    mark = 1;
    return true;
}

std::span<const uint8_t> FileResource::readPiece(int32_t chunk, int32_t piece) const {
    int64_t number = int64_t{chunk} * kPiecesPerChunk + piece;
    if (number < 0 || number >= m_pieceCount)
        return {};
    return {m_buffer.get() + number * kPieceSize, static_cast<size_t>(kPieceSize)};
}

bool FileResource::save(const std::string& path) const {
    return WriteFileAtomically(path, m_buffer.get(), static_cast<size_t>(m_size));
}

void FileResource::reportProgressTo(DownloadProgress* progress) {
    if (m_progress != nullptr)
        m_progress->total.store(-1);
    m_progress = progress;
    if (m_progress != nullptr) {
        // Cleared before the total is stored, so a reader that sees the new total does not then
        // read the previous download's count.
        m_progress->received.store(0);
        m_progress->total.store(m_size);
    }
}

void FileResource::discard() {
    // allocate() and load() come through here too, so a progress has to be attached after them.
    reportProgressTo(nullptr);
    m_buffer.reset();
    m_pieceMap.clear();
    m_pieceMap.shrink_to_fit();
    sessions.clear();
    m_size = 0;
    m_pieceCount = 0;
}

std::span<const uint8_t> FileResource::contents() const {
    return {m_buffer.get(), static_cast<size_t>(m_size)};
}

bool FileResource::hasPiece(int32_t number) const {
    return number >= 0 && number < m_pieceCount && m_pieceMap[static_cast<size_t>(number)] != 0;
}

}  // namespace nexlo
