/*
 * Holds one file whole in memory as 512-byte pieces grouped into parts of 64. A local file is read
 * and hashed by load, which marks its parts as held; a download starts with allocate, fills
 * through writePiece and becomes servable part by part as checkPart compares complete parts with
 * the digests given to addPartDigests. The piece map, counters and flags all describe the same
 * buffer, so allocate and discard change them together. No locks are taken here; the atomics of
 * DownloadProgress are what another thread may read.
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
    // Emptying first means a refused size or a failed allocation leaves an empty resource, not the
    // old contents.
    discard();
    if (size < 0 || size > kMaxSize)
        return false;
    int32_t pieces = piecesFor(size);
    if (pieces > 0) {
        // Value-initialised: the tail of the last piece reads as zeros.
        m_buffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(pieces) * kPieceSize]());
        if (!m_buffer)
            return false;
        m_pieceMap.assign(static_cast<size_t>(pieces), 0);
    }
    m_size = size;
    m_pieceCount = pieces;
    // Rounds up like piecesFor: 33000 bytes need 65 pieces, which make (65 + 63) / 64 = 2 parts. A
    // size of 0 gives no buffer, pieces or parts and still succeeds.
    const auto parts = static_cast<size_t>((pieces + kPiecesPerChunk - 1) / kPiecesPerChunk);
    m_partPieces.assign(parts, 0);
    m_partHeld.assign(parts, 0);
    m_partDigests.assign(parts, Sha1Digest{});
    m_partDigestKnown.assign(parts, 0);
    return true;
}

bool FileResource::load(const std::string& path) {
    discard();
    int fd = OpenRegularFile(path, O_RDONLY, kMaxSize);
    if (fd < 0)
        return false;
    struct stat info {};
    // The size is measured again on the open descriptor and bounded before the cast, which would
    // cut a value above the int32_t range.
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
    // A file of its own is served whole.
    std::fill(m_partHeld.begin(), m_partHeld.end(), 1);
    // The piece map and m_partPieces stay at zero for a local file, so holdsPart answers for it
    // while hasPiece and partComplete say no.
    m_partsHeld = partCount();
    return true;
}

bool FileResource::writePiece(int32_t chunk, int32_t piece, std::span<const uint8_t> bytes) {
    // 64-bit, so no chunk number from a peer can overflow into a valid position.
    int64_t number = int64_t{chunk} * kPiecesPerChunk + piece;
    if (number < 0 || number >= m_pieceCount || bytes.size() < static_cast<size_t>(kPieceSize))
        return false;
    std::memcpy(m_buffer.get() + number * kPieceSize, bytes.data(), kPieceSize);
    uint8_t& mark = m_pieceMap[static_cast<size_t>(number)];
    // A piece received twice overwrites the bytes but counts once; otherwise m_partPieces would
    // pass piecesInPart and partComplete, which tests for equality, would not hold.
    if (mark == 0) {
        ++m_partPieces[static_cast<size_t>(number / kPiecesPerChunk)];
        if (m_progress != nullptr) {
            // The last piece counts only the bytes inside the file.
            const int64_t start = number * kPieceSize;
            // In a file of 33000 bytes, piece 64 starts at 32768 and adds 232, so a full download
            // ends exactly at the size.
            m_progress->received.fetch_add(std::min<int64_t>(kPieceSize, m_size - start));
        }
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
        // Zeroed before the total is published, so a reader that loads the new total first does
        // not then find an earlier download's count.
        m_progress->received.store(0);
        m_progress->total.store(m_size);
    }
}

void FileResource::discard() {
    // Detaching sets the old total to -1. Kind, identifier, digest and version are not reset by
    // what follows.
    reportProgressTo(nullptr);
    m_buffer.reset();
    m_pieceMap.clear();
    m_pieceMap.shrink_to_fit();
    m_partPieces.clear();
    m_partHeld.clear();
    m_partsHeld = 0;
    m_partDigests.clear();
    m_partDigestKnown.clear();
    m_partDigestsKnown = 0;
    m_sources.clear();
    m_sources.shrink_to_fit();
    m_size = 0;
    m_pieceCount = 0;
}

std::span<const uint8_t> FileResource::contents() const {
    return {m_buffer.get(), static_cast<size_t>(m_size)};
}

bool FileResource::hasPiece(int32_t number) const {
    return number >= 0 && number < m_pieceCount && m_pieceMap[static_cast<size_t>(number)] != 0;
}

int32_t FileResource::piecesInPart(int32_t part) const {
    // With 65 pieces, part 0 has min(64, 65) = 64 and part 1 has min(64, 1) = 1. The caller must
    // pass a part inside the file.
    return std::min(kPiecesPerChunk, m_pieceCount - part * kPiecesPerChunk);
}

bool FileResource::addPartDigests(int32_t fileSize, uint32_t first,
                                  std::span<const Sha1Digest> digests) {
    // The start is bounded before it is subtracted, since the unsigned difference would otherwise
    // wrap to a huge count.
    if (fileSize != m_size || first > static_cast<uint32_t>(partCount()) ||
        digests.size() > static_cast<size_t>(partCount()) - first)
        return false;
    for (size_t i = 0; i < digests.size(); ++i) {
        const size_t part = first + i;
        m_partDigests[part] = digests[i];
        if (m_partDigestKnown[part] == 0) {
            m_partDigestKnown[part] = 1;
            ++m_partDigestsKnown;
        }
    }
    return true;
}

int32_t FileResource::firstPartWithoutDigest() const {
    auto it = std::find(m_partDigestKnown.begin(), m_partDigestKnown.end(), 0);
    return it == m_partDigestKnown.end() ? -1
                                         : static_cast<int32_t>(it - m_partDigestKnown.begin());
}

bool FileResource::holdsPart(int32_t part) const {
    return part >= 0 && part < partCount() && m_partHeld[static_cast<size_t>(part)] != 0;
}

bool FileResource::partComplete(int32_t part) const {
    return part >= 0 && part < partCount() &&
           m_partPieces[static_cast<size_t>(part)] == piecesInPart(part);
}

void FileResource::setSource(int32_t number, PieceSource source) {
    if (number < 0 || number >= m_pieceCount)
        return;
    // Made on first use, so a local file spends no memory on it; 0 marks a piece whose sender was
    // not recorded.
    if (m_sources.empty())
        m_sources.assign(static_cast<size_t>(m_pieceCount), 0);
    m_sources[static_cast<size_t>(number)] = source;
}

PartCheck FileResource::checkPart(int32_t part, bool forget) {
    PartCheck check;
    check.part = part;
    if (!partComplete(part))
        return check;
    const auto index = static_cast<size_t>(part);
    if (m_partHeld[index] != 0) {
        check.result = PartCheck::Verified;
        return check;
    }
    if (m_partDigestKnown[index] == 0) {
        check.result = PartCheck::Unchecked;
        return check;
    }
    const int64_t start = int64_t{part} * kChunkSize;
    // The last part is hashed without its padding: with 33000 bytes, part 1 covers min(32768, 232)
    // = 232 bytes.
    const auto length = static_cast<size_t>(std::min<int64_t>(kChunkSize, m_size - start));
    if (Sha1(m_buffer.get() + start, length) == m_partDigests[index]) {
        m_partHeld[index] = 1;
        ++m_partsHeld;
        check.result = PartCheck::Verified;
        return check;
    }
    check.result = PartCheck::Failed;
    if (!forget)
        return check;
    const int32_t firstPiece = part * kPiecesPerChunk;
    for (int32_t number = firstPiece; number < firstPiece + piecesInPart(part); ++number) {
        const auto at = static_cast<size_t>(number);
        // Unmarking lets writePiece count the piece again when it is fetched; the rejected bytes
        // stay in the buffer until then.
        m_pieceMap[at] = 0;
        const PieceSource source = m_sources.empty() ? 0 : m_sources[at];
        if (std::find(check.senders.begin(), check.senders.end(), source) == check.senders.end())
            check.senders.push_back(source);
    }
    m_partPieces[index] = 0;
    // Takes back what writePiece added for these pieces, the short last one included.
    if (m_progress != nullptr)
        m_progress->received.fetch_sub(static_cast<int64_t>(length));
    return check;
}

}  // namespace nexlo
