// The swarm extension of the wire: what engines that take part in a swarm (downloaders serving the
// chunks they hold) say beyond the original protocol, to each other and to the server. Nothing
// here is ever sent to a peer or a server that has not announced the extension itself, and every
// announcement sits where an original engine or server reads nothing:
//
// Between engines
// - Announcement: a hello ("0") or hello reply ("2") whose 91-byte handshake block ends with the
//   8 bytes "NXSW", version, flags, two zero bytes, in place of the zero bytes after the version
//   text (block offsets 83 to 90; byte 82 is zero, so the text ends before them). The packet keeps
//   its length, and the original receiver reads none of the handshake's fields, so it answers as
//   ever; an original reply (zeros there) tells a new downloader that its uploader holds the
//   whole file and speaks only the original protocol.
// - "H" (72) chunk map, uploader to downloader and downloader to uploader: first chunk (32-bit
//   little-endian) and a bitmap from it (bit i of byte j is chunk first + 8j + i). A map only adds:
//   chunks once held stay held. One "H" covers at most kMaxMapBytes * 8 chunks; a larger file
//   takes several. A single verified chunk is told as an "H" of one byte.
// - A partial uploader refuses a range naming a chunk it does not hold with the original "6"
//   refusal (any downloader already treats it as a failed session and passes the range on).
// - Between two announcing engines an uploader takes a new range "8" in every sending state, and
//   a downloader sends its next range as soon as one is received, without a new hello.
//
// With the server
// - Announcement: the 140 swarm request, engine to server, once a download from an offer has
//   started and every few seconds while it runs: identifier (20), kind, chunks held and chunk
//   count (32-bit big-endian), first part digest wanted (big-endian, kNoPartWanted for none). The
//   login stays as it was; an original server ignores a packet type it does not know, and the
//   engine then goes on as an original one (no part digests, holders only).
// - 141 swarm peers, server to engine: identifier (20), kind, peer count (16-bit big-endian),
//   entries of address (4), port (2) and flags (1: kHolderFlag when it holds the whole file).
// - 142 part digests, server to engine: identifier (20), kind, file size (32-bit big-endian),
//   first part, part count (16-bit big-endian) and that many 20-byte SHA-1 digests. A part is a
//   chunk: 32768 bytes, the last one what is left of the file.
//
// Plain data and pure functions, safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/src/wire/EngineMessage.h"
#include "engine/src/wire/PeerPacket.h"

namespace nexlo {

inline constexpr uint8_t kSwarmVersion = 1;
inline constexpr uint8_t kSwarmMagic[4] = {'N', 'X', 'S', 'W'};

// ---- Between engines ------------------------------------------------------------------------

inline constexpr uint8_t kPeerChunkMap = 72;  // "H"
inline constexpr std::size_t kSwarmTrailerSize = 8;
inline constexpr uint8_t kHoldsWholeFile = 1;  // trailer flag
// Bitmap bytes one "H" carries, so that it fits a PeerPacket.
inline constexpr std::size_t kMaxMapBytes = kMaxPeerPacketSize - kPeerHeaderSize - 4;

struct SwarmTrailer {
    uint8_t version = kSwarmVersion;
    uint8_t flags = 0;
};

// Writes the announcement into a built hello or hello reply (its length stays; a version text
// longer than 21 characters is cut there).
void appendSwarmTrailer(PeerPacket& packet, const SwarmTrailer& trailer);
// True when a hello or hello reply carries the announcement at the end of its handshake block.
bool readSwarmTrailer(const uint8_t* packet, std::size_t length, SwarmTrailer& out);

struct ChunkMapView {
    int32_t firstChunk = 0;
    const uint8_t* bits = nullptr;  // inside the packet
    std::size_t byteCount = 0;      // 1 to kMaxMapBytes
};

// An "H" of chunks [firstChunk, firstChunk + 8 * byteCount) from `bits` (at most kMaxMapBytes).
PeerPacket makeChunkMap(uint8_t kind, int32_t firstChunk, const uint8_t* bits,
                        std::size_t byteCount);
// The original "6" refusal, as a swarm uploader sends it for a range it does not hold, or (with
// `busy`) while all its upload slots are taken; its one payload byte tells which (1: busy).
PeerPacket makeLacking(uint8_t kind, bool busy = false);
// Whether a "6" says busy.
bool isBusyRefusal(const uint8_t* packet, std::size_t length);
// An "H" telling one chunk.
PeerPacket makeChunkHeld(uint8_t kind, int32_t chunk);
// False for a packet of another command, a negative first chunk or no bitmap byte.
bool readChunkMap(const uint8_t* packet, std::size_t length, ChunkMapView& out);

// ---- With the server ------------------------------------------------------------------------

inline constexpr uint8_t kMsgSwarmRequest = 140;  // engine -> server
inline constexpr uint8_t kMsgSwarmPeers = 141;    // server -> engine
inline constexpr uint8_t kMsgPartDigests = 142;   // server -> engine
inline constexpr uint32_t kNoPartWanted = 0xFFFFFFFFu;
inline constexpr uint8_t kHolderFlag = 1;
inline constexpr std::size_t kMaxSwarmPeers = 40;
inline constexpr std::size_t kMaxDigestsPerPacket = 150;  // 3036 bytes, within one datagram
inline constexpr int32_t kPartSize = 32768;
// A part's SHA-1, as the store computes it.
using PartDigest = std::array<uint8_t, kDigestSize>;

struct SwarmRequest {
    uint8_t id[kDigestSize] = {};
    uint8_t kind = 0;
    uint32_t chunksHeld = 0;
    uint32_t chunkCount = 0;
    uint32_t firstPartWanted = kNoPartWanted;
};

struct SwarmPeer {
    PeerAddress address;  // network order
    uint8_t flags = 0;
};

struct SwarmPeers {
    uint8_t id[kDigestSize] = {};
    uint8_t kind = 0;
    std::vector<SwarmPeer> peers;  // at most kMaxSwarmPeers are written or read
};

struct PartDigests {
    uint8_t id[kDigestSize] = {};
    uint8_t kind = 0;
    int32_t fileSize = 0;
    uint32_t firstPart = 0;
    std::vector<PartDigest> digests;  // at most kMaxDigestsPerPacket are written or read
};

// Each encoder returns the whole packet; each decoder is false unless the packet is exactly one
// of its type, complete, with a header length equal to `length`.
std::vector<uint8_t> encodeSwarmRequest(const SwarmRequest& request);
bool decodeSwarmRequest(const uint8_t* packet, std::size_t length, SwarmRequest& out);
std::vector<uint8_t> encodeSwarmPeers(const SwarmPeers& peers);
bool decodeSwarmPeers(const uint8_t* packet, std::size_t length, SwarmPeers& out);
std::vector<uint8_t> encodePartDigests(const PartDigests& digests);
bool decodePartDigests(const uint8_t* packet, std::size_t length, PartDigests& out);

}  // namespace nexlo
