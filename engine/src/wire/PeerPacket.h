// Peer packets: the datagrams exchanged between two engines. Builders return a PeerPacket by
// value; readers take (pointer, length) of a received datagram, never read past the length and
// return false for a packet that is too short or of another command. Plain data and pure
// functions, safe on any thread (the engine uses them on its WorkerThread).
//
// Wire form: byte 0 the command, byte 1 the kind, bytes 2..3 the payload length (little-endian;
// written by the builders, not relied upon by the readers, which go by the datagram length), the
// payload from offset 4. Integers of payloads are 32-bit little-endian; addresses and ports are
// copied in network order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace nexlo {

// Peer commands.
inline constexpr uint8_t kPeerHello = 0;         // downloader -> uploader, handshake block
inline constexpr uint8_t kPeerHelloReply = 50;   // "2", handshake block
inline constexpr uint8_t kPeerRefusal = 51;      // "3", handshake block and a reason
inline constexpr uint8_t kPeerPieceData = 52;    // "4", chunk, piece, 512 bytes
inline constexpr uint8_t kPeerRefusal6 = 54;     // "6", refusal seen while waiting for data
inline constexpr uint8_t kPeerRefusal7 = 55;     // "7", likewise
inline constexpr uint8_t kPeerRange = 56;        // "8", first chunk, chunk count
inline constexpr uint8_t kPeerRangeSent = 57;    // "9", one byte
inline constexpr uint8_t kPeerGoodbye = 59;      // ";", one byte
inline constexpr uint8_t kPeerIdle = 60;         // "<", one byte
inline constexpr uint8_t kPeerPieceRequest = 2;  // chunk, piece (-1: the whole chunk)
inline constexpr uint8_t kPeerAck = 5;           // piece number over the whole file
inline constexpr uint8_t kPeerOpenAddress = 70;  // "F", opening block, kind 255
inline constexpr uint8_t kPeerOpenEcho = 71;     // "G", an "F" returned unchanged but byte 0

// Kinds (byte 1).
inline constexpr uint8_t kKindApp = 0;
inline constexpr uint8_t kKindIni = 1;
inline constexpr uint8_t kKindOpening = 255;

inline constexpr std::size_t kPeerHeaderSize = 4;
inline constexpr std::size_t kPieceSize = 512;
inline constexpr std::size_t kHandshakeBlockSize = 91;
inline constexpr std::size_t kOpeningBlockSize = 100;
inline constexpr int32_t kWholeChunk = -1;  // piece number of a request for all 64 pieces
// The largest peer packet: piece data (header, chunk, piece, 512 bytes).
inline constexpr std::size_t kMaxPeerPacketSize = kPeerHeaderSize + 8 + kPieceSize;

// The file a hello or hello reply describes. Texts keep at most 29 characters on the wire.
struct HandshakeBlock {
    uint32_t address = 0;  // sender's local address, network order
    uint16_t port = 0;     // sender's local port, network order
    uint8_t kind = 0;
    int32_t fileSize = 0;
    uint8_t fileId[20] = {};
    char systemText[30] = {};
    char versionText[30] = {};
};

// The payload of "F": who the server introduced and the sender's public address.
struct OpeningBlock {
    uint32_t peerAddress = 0;  // the addressed peer as the server announced it, network order
    uint16_t peerPort = 0;
    uint8_t id[20] = {};        // from the server's introduction
    uint32_t lastSendTime = 0;  // seconds of the sender's protocol clock
    uint32_t expiryTime = 0;
    uint32_t publicAddress = 0;  // the sender's public address as the server reported it
    uint16_t publicPort = 0;
};

struct ChunkRange {
    int32_t firstChunk = 0;
    int32_t chunkCount = 0;
};

// A piece as addressed on the wire; in a request, piece kWholeChunk asks for the whole chunk.
struct PieceAddress {
    int32_t chunk = 0;
    int32_t piece = 0;
};

// Piece data as read: `data` points at the 512 bytes inside the received packet.
struct PieceData {
    int32_t chunk = 0;
    int32_t piece = 0;
    const uint8_t* data = nullptr;
};

struct PeerHeader {
    uint8_t command = 0;
    uint8_t kind = 0;
    uint16_t payloadLength = 0;
};

// One built peer packet.
struct PeerPacket {
    std::array<uint8_t, kMaxPeerPacketSize> bytes{};
    std::size_t size = 0;
    const uint8_t* data() const { return bytes.data(); }
};

// Builders. `kind` is 0 or 1 (the file); the open-address packet always carries kind 255.
PeerPacket makeHello(uint8_t kind, const HandshakeBlock& block);
PeerPacket makeHelloReply(uint8_t kind, const HandshakeBlock& block);
PeerPacket makeRefusal(uint8_t kind, const HandshakeBlock& block, int32_t reason);
PeerPacket makeRange(uint8_t kind, ChunkRange range);
// Copies up to 512 bytes of data; a shorter piece is padded with zeros.
PeerPacket makePieceData(uint8_t kind, PieceAddress at, const uint8_t* data, std::size_t size);
PeerPacket makePieceRequest(uint8_t kind, PieceAddress at);
PeerPacket makeAck(uint8_t kind, int32_t pieceNumber);
// "9", ";" and "<": a single ignored payload byte.
PeerPacket makeRangeSent(uint8_t kind);
PeerPacket makeGoodbye(uint8_t kind);
PeerPacket makeIdle(uint8_t kind);
PeerPacket makeOpenAddress(const OpeningBlock& block);

// Readers. Each needs the whole header and the payload its command carries.
bool readPeerHeader(const uint8_t* packet, std::size_t length, PeerHeader& out);
// Hello, hello reply or refusal.
bool readHandshake(const uint8_t* packet, std::size_t length, HandshakeBlock& out);
bool readRefusalReason(const uint8_t* packet, std::size_t length, int32_t& reason);
bool readRange(const uint8_t* packet, std::size_t length, ChunkRange& out);
bool readPieceData(const uint8_t* packet, std::size_t length, PieceData& out);
bool readPieceRequest(const uint8_t* packet, std::size_t length, PieceAddress& out);
bool readAck(const uint8_t* packet, std::size_t length, int32_t& pieceNumber);
// "F" or "G".
bool readOpenAddress(const uint8_t* packet, std::size_t length, OpeningBlock& out);

// Turns a received "F" into its "G" echo in place (byte 0 only); false, changing nothing, for
// any other packet.
bool turnIntoEcho(uint8_t* packet, std::size_t length);

}  // namespace nexlo
