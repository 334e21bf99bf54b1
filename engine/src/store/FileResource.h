// One file held whole in memory: a local file the engine serves, or a download being assembled
// from peers' pieces. Belongs to `WorkerThread` once the engine runs.
//
// Piece arithmetic: piece i covers file bytes [i*512, i*512+511]; chunk k covers pieces
// [64k, 64k+63] (32768 bytes). On the wire a piece is (chunk, piece within chunk) and its number
// over the file is chunk*64 + piece. The buffer holds the size rounded up to whole pieces, so the
// last piece always has 512 readable bytes; its tail beyond the size is zero-filled when
// allocated and is never written to disk. T = piece count = ceil(size / 512).
#pragma once

#include "engine/src/store/Sha1.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace nexlo {

// How far a download has come, published by `WorkerThread` for the host's thread: the bytes of
// the pieces received so far and the file's size, or -1 while no download of that kind runs.
struct DownloadProgress {
    std::atomic<int64_t> received{0};
    std::atomic<int64_t> total{-1};
};

// Who sent a piece of a download: the peer's address and port (network order) in one number, so
// that a part that fails its check names the peers to blame. 0 stands for nobody known.
using PieceSource = uint64_t;
constexpr PieceSource SourceOf(uint32_t address, uint16_t port) {
    return uint64_t{address} << 16 | port;
}

// The check of one part (chunk) of a download against its digest from the server.
struct PartCheck {
    enum Result : uint8_t {
        Incomplete,  // pieces of it are still missing
        Verified,    // its bytes match its digest (checked now or earlier)
        Unchecked,   // complete, but no digest is known for it: only the whole file is checked
        Failed,      // its bytes do not match: its pieces are missing again
    };
    Result result = Incomplete;
    int32_t part = -1;
    std::vector<PieceSource> senders;  // Failed: every distinct sender of its pieces
};

// Kinds of file the engine keeps.
inline constexpr uint8_t kKindApplication = 0;
inline constexpr uint8_t kKindConfiguration = 1;

class FileResource {
public:
    FileResource() = default;
    ~FileResource() { reportProgressTo(nullptr); }
    FileResource(const FileResource&) = delete;
    FileResource& operator=(const FileResource&) = delete;

    static constexpr int32_t kPieceSize = 512;
    static constexpr int32_t kPiecesPerChunk = 64;
    static constexpr int32_t kChunkSize = kPieceSize * kPiecesPerChunk;
    // Largest file held in memory; larger sizes (and negative ones) are refused.
    static constexpr int32_t kMaxSize = 1 << 30;

    // Pieces needed for `size` bytes (size >= 0).
    static constexpr int32_t piecesFor(int32_t size) {
        return (size + kPieceSize - 1) / kPieceSize;
    }

    // Opens and reads the file whole; identifier = SHA-1 of the path text, digest = SHA-1 of the
    // contents. False (and the resource empty) if it cannot be opened, read or held.
    bool load(const std::string& path);
    // Frees any old buffer and map, then makes room for `size` bytes with an all-zero piece map.
    // False (and the resource empty) for a negative size or one above kMaxSize.
    bool allocate(int32_t size);
    // Copies 512 bytes (the first 512 of `bytes`) to piece chunk*64 + piece and marks it. Refused
    // when that number is negative or not below T, or fewer than 512 bytes are given.
    bool writePiece(int32_t chunk, int32_t piece, std::span<const uint8_t> bytes);
    // The 512 bytes of piece chunk*64 + piece, or an empty span when it is not inside the file.
    std::span<const uint8_t> readPiece(int32_t chunk, int32_t piece) const;
    // Writes the first size bytes of the buffer, completely, under `path` (through a temporary
    // file in the same folder that replaces `path` only once written); true on success.
    bool save(const std::string& path) const;
    // Frees the buffer, the piece map and what is kept per part and per piece; a download's
    // progress ends.
    void discard();
    // From now on newly received pieces count in `progress` (null: nowhere), which starts at no
    // bytes of this resource's size. The progress must outlive the resource or be detached.
    void reportProgressTo(DownloadProgress* progress);

    uint8_t kind() const { return m_kind; }
    // Only kKindApplication and kKindConfiguration are accepted.
    bool setKind(uint8_t kind);
    int32_t size() const { return m_size; }
    int32_t pieceCount() const { return m_pieceCount; }
    // The file's bytes (size of them), for verification.
    std::span<const uint8_t> contents() const;
    bool hasPiece(int32_t number) const;

    // Parts are the chunks of the file (kChunkSize bytes, the last one what is left); a download
    // checks each against its own SHA-1 from the server as soon as it is complete, so that one bad
    // piece costs one part and names who sent it, while the whole file's SHA-1 is still checked
    // before it is installed.
    int32_t partCount() const { return static_cast<int32_t>(m_partPieces.size()); }
    // Digests of parts [first, first + count) as the server gave them for a file of `fileSize`
    // bytes; false (nothing kept) when the size is not this file's or the parts are not in it.
    bool addPartDigests(int32_t fileSize, uint32_t first, std::span<const Sha1Digest> digests);
    // Every part's digest is known.
    bool hasPartDigests() const { return m_partDigestsKnown == partCount() && partCount() > 0; }
    // The first part whose digest is not yet known, or -1.
    int32_t firstPartWithoutDigest() const;
    // A part this engine can serve: every part of a local file, a verified part of a download.
    bool holdsPart(int32_t part) const;
    int32_t partsHeld() const { return m_partsHeld; }
    bool partComplete(int32_t part) const;
    // Pieces of `part` (64, fewer in the last part).
    int32_t piecesInPart(int32_t part) const;
    // Records who sent piece `number` (written before by writePiece).
    void setSource(int32_t number, PieceSource source);
    // Checks `part` once complete (see PartCheck); a failed part forgets its pieces, so they are
    // fetched again, and its progress is taken back; unless `forget` is false: then it stays
    // complete, and the whole file's check refuses it.
    PartCheck checkPart(int32_t part, bool forget = true);

    Sha1Digest identifier = {};  // local: SHA-1 of the path text; download: the offer's identifier
    Sha1Digest digest = {};      // local: SHA-1 of the contents; download: the expected SHA-1
    std::string version;         // download: the offered version; empty for a local file

private:
    uint8_t m_kind = kKindApplication;
    int32_t m_size = 0;
    int32_t m_pieceCount = 0;
    std::unique_ptr<uint8_t[]> m_buffer;  // m_pieceCount * kPieceSize bytes
    std::vector<uint8_t> m_pieceMap;      // m_pieceCount entries, 1 = written by a download
    std::vector<uint16_t> m_partPieces;   // per part: pieces written
    std::vector<uint8_t> m_partHeld;      // per part: 1 = servable (local file, or verified)
    int32_t m_partsHeld = 0;
    std::vector<Sha1Digest> m_partDigests;
    std::vector<uint8_t> m_partDigestKnown;
    int32_t m_partDigestsKnown = 0;
    std::vector<PieceSource> m_sources;  // per piece of a download: who sent it
    DownloadProgress* m_progress = nullptr;
};

}  // namespace nexlo
