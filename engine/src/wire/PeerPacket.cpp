/*
 * Builds and reads the packets exchanged between peers: a header with command, kind and payload
 * length, followed by a payload of a size fixed per command. Builders call start to write the
 * header, then run a walk function with a PayloadWriter; readers call payloadOf to check command
 * and length, then run the same walk with a PayloadReader. Each payload's offsets thus stand in
 * one place for both directions. Bounds are settled by the kCommands table before a walk begins,
 * as neither payload class checks them.
 */
#include "engine/src/wire/PeerPacket.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "engine/src/wire/ByteOrder.h"

namespace nexlo {
namespace {

// Payload size of each command as this engine writes it; a reader needs at least this much.
struct CommandSpec {
    uint8_t command;
    std::size_t payloadSize;
};

// Both start and payloadOf size their payloads from this table, so a layout that grows must be
// matched here before its walk touches the new bytes.
constexpr CommandSpec kCommands[] = {
    {kPeerHello, kHandshakeBlockSize},
    {kPeerHelloReply, kHandshakeBlockSize},
    {kPeerRefusal, kHandshakeBlockSize + 4},
    {kPeerRange, 8},
    {kPeerPieceData, 8 + kPieceSize},
    {kPeerPieceRequest, 8},
    {kPeerAck, 4},
    {kPeerRangeSent, 1},
    {kPeerGoodbye, 1},
    {kPeerIdle, 1},
    {kPeerOpenAddress, kOpeningBlockSize},
    {kPeerOpenEcho, kOpeningBlockSize},
};

// Gives 0 for an unlisted command. payloadOf asks only after matching the packet against its
// caller's commands, all of which are listed, so its length check is not weakened by that 0.
constexpr std::size_t payloadSizeOf(uint8_t command) {
    for (const CommandSpec& spec : kCommands) {
        if (spec.command == command)
            return spec.payloadSize;
    }
    return 0;
}

// The two directions of a payload description: each layout below is written once as a walk
// over its fields, and these two classes turn the walk into a write or a read.
class PayloadWriter {
public:
    explicit PayloadWriter(uint8_t* payload) : p_(payload) {}
    void u8(std::size_t at, uint8_t v) { p_[at] = v; }
    template <class T>
    void le32(std::size_t at, T v) {
        // Going through uint32_t keeps the bit pattern of negative numbers: -2 is written as FE FF
        // FF FF and comes back as -2 for a signed 32-bit field.
        storeLe32(p_ + at, static_cast<uint32_t>(v));
    }
    template <class T>
    void asStored(std::size_t at, const T& v) {
        // Copies the bytes in memory order without conversion, which suits addresses and ports
        // held in network order. memcpy also allows offsets that are not aligned for the type.
        std::memcpy(p_ + at, &v, sizeof v);
    }
    template <std::size_t N>
    void bytes(std::size_t at, const uint8_t (&v)[N]) {
        std::memcpy(p_ + at, v, N);
    }
    // NUL-terminated within N bytes; the rest stays zero.
    template <std::size_t N>
    void text(std::size_t at, const char (&v)[N]) {
        // Copies at most N - 1 characters, so the last byte of the field is left for the
        // terminator.
        std::memcpy(p_ + at, v, strnlen(v, N - 1));
    }
    void reserved(std::size_t, std::size_t) {}  // the packet starts zero-filled

private:
    uint8_t* p_;
};

// Offers the same member names as PayloadWriter, because the walk templates call them on either
// class; a member added to one is needed in the other.
class PayloadReader {
public:
    explicit PayloadReader(const uint8_t* payload) : p_(payload) {}
    void u8(std::size_t at, uint8_t& v) { v = p_[at]; }
    template <class T>
    void le32(std::size_t at, T& v) {
        v = static_cast<T>(loadLe32(p_ + at));
    }
    template <class T>
    void asStored(std::size_t at, T& v) {
        std::memcpy(&v, p_ + at, sizeof v);
    }
    template <std::size_t N>
    void bytes(std::size_t at, uint8_t (&v)[N]) {
        std::memcpy(v, p_ + at, N);
    }
    // A text without its terminator is cut so that it always ends inside the field.
    template <std::size_t N>
    void text(std::size_t at, char (&v)[N]) {
        std::memcpy(v, p_ + at, N);
        v[N - 1] = '\0';
    }
    void reserved(std::size_t, std::size_t) {}

private:
    const uint8_t* p_;
};

// Handshake block, 91 bytes.
template <class Io, class Block>
void walkHandshake(Io& io, Block& b) {
    // Block is deduced as const when writing and as mutable when reading, which lets one walk
    // serve both. The offsets leave bytes 11 to 30 for fileId, 31 to 60 for systemText and 61 to
    // 90 for versionText.
    io.asStored(0, b.address);
    io.asStored(4, b.port);
    io.u8(6, b.kind);
    io.le32(7, b.fileSize);
    io.bytes(11, b.fileId);
    io.text(31, b.systemText);
    io.text(61, b.versionText);
}

// Opening block, 100 bytes.
template <class Io, class Block>
void walkOpening(Io& io, Block& b) {
    io.asStored(0, b.peerAddress);
    io.asStored(4, b.peerPort);
    io.bytes(6, b.id);
    // Bytes 26 to 85 carry no field; the call marks the gap so that the next offset, 86, is
    // accounted for.
    io.reserved(26, 60);
    io.le32(86, b.lastSendTime);
    io.le32(90, b.expiryTime);
    io.asStored(94, b.publicAddress);
    io.asStored(98, b.publicPort);
}

// Values pass through without range checks, so a reader's caller receives them just as they were
// sent.
template <class Io, class Range>
void walkRange(Io& io, Range& r) {
    io.le32(0, r.firstChunk);
    io.le32(4, r.chunkCount);
}

// Piece request and the first 8 bytes of piece data; the 512 data bytes follow at offset 8.
template <class Io, class Piece>
void walkPieceAddress(Io& io, Piece& a) {
    // Works with any type having chunk and piece members, which is how readPieceData passes its
    // PieceData directly.
    io.le32(0, a.chunk);
    io.le32(4, a.piece);
}

constexpr std::size_t kPieceDataOffset = 8;
constexpr std::size_t kRefusalReasonOffset = kHandshakeBlockSize;

// A zeroed packet with its header; returns the payload.
uint8_t* start(PeerPacket& packet, uint8_t command, uint8_t kind) {
    // Expects a freshly constructed packet: only the header and the size are set here, and payload
    // bytes that no walk writes keep their initial value.
    const std::size_t payload = payloadSizeOf(command);
    packet.bytes[0] = command;
    packet.bytes[1] = kind;
    storeLe16(packet.bytes.data() + 2, static_cast<uint16_t>(payload));
    packet.size = kPeerHeaderSize + payload;
    return packet.bytes.data() + kPeerHeaderSize;
}

// The payload of a packet of one of the given commands, or null when the packet is of another
// command or too short for the payload its command carries.
const uint8_t* payloadOf(const uint8_t* packet, std::size_t length,
                         std::initializer_list<uint8_t> commands) {
    // The length test must precede the subtraction below, which would otherwise wrap to a huge
    // unsigned value and let a tiny packet through.
    if (packet == nullptr || length < kPeerHeaderSize)
        return nullptr;
    if (std::find(commands.begin(), commands.end(), packet[0]) == commands.end())
        return nullptr;
    // Compares the bytes received, not the length stated in the header. A packet longer than
    // needed is accepted and its extra bytes ignored.
    if (length - kPeerHeaderSize < payloadSizeOf(packet[0]))
        return nullptr;
    return packet + kPeerHeaderSize;
}

PeerPacket makeHandshakePacket(uint8_t command, uint8_t kind, const HandshakeBlock& block) {
    PeerPacket packet;
    PayloadWriter w(start(packet, command, kind));
    walkHandshake(w, block);
    return packet;
}

// For commands without fields: the one payload byte from the table is sent at its initial value.
PeerPacket makeSignal(uint8_t command, uint8_t kind) {
    PeerPacket packet;
    start(packet, command, kind);
    return packet;
}

}  // namespace

PeerPacket makeHello(uint8_t kind, const HandshakeBlock& block) {
    return makeHandshakePacket(kPeerHello, kind, block);
}

PeerPacket makeHelloReply(uint8_t kind, const HandshakeBlock& block) {
    return makeHandshakePacket(kPeerHelloReply, kind, block);
}

PeerPacket makeRefusal(uint8_t kind, const HandshakeBlock& block, int32_t reason) {
    PeerPacket packet = makeHandshakePacket(kPeerRefusal, kind, block);
    // The reason sits directly behind the handshake block, inside the 4 extra bytes the table
    // reserves for a refusal.
    PayloadWriter(packet.bytes.data() + kPeerHeaderSize).le32(kRefusalReasonOffset, reason);
    return packet;
}

PeerPacket makeRange(uint8_t kind, ChunkRange range) {
    PeerPacket packet;
    PayloadWriter w(start(packet, kPeerRange, kind));
    walkRange(w, range);
    return packet;
}

// The packet has full size whatever the data size: 100 data bytes are followed by zero fill, and
// the packet does not tell where they end. Data beyond kPieceSize is cut off.
PeerPacket makePieceData(uint8_t kind, PieceAddress at, const uint8_t* data, std::size_t size) {
    PeerPacket packet;
    uint8_t* payload = start(packet, kPeerPieceData, kind);
    PayloadWriter w(payload);
    walkPieceAddress(w, at);
    if (data != nullptr)
        std::memcpy(payload + kPieceDataOffset, data, std::min(size, kPieceSize));
    return packet;
}

PeerPacket makePieceRequest(uint8_t kind, PieceAddress at) {
    PeerPacket packet;
    PayloadWriter w(start(packet, kPeerPieceRequest, kind));
    walkPieceAddress(w, at);
    return packet;
}

PeerPacket makeAck(uint8_t kind, int32_t pieceNumber) {
    PeerPacket packet;
    PayloadWriter(start(packet, kPeerAck, kind)).le32(0, pieceNumber);
    return packet;
}

PeerPacket makeRangeSent(uint8_t kind) {
    return makeSignal(kPeerRangeSent, kind);
}

PeerPacket makeGoodbye(uint8_t kind) {
    return makeSignal(kPeerGoodbye, kind);
}

PeerPacket makeIdle(uint8_t kind) {
    return makeSignal(kPeerIdle, kind);
}

PeerPacket makeOpenAddress(const OpeningBlock& block) {
    PeerPacket packet;
    // The kind is fixed for opening packets, so unlike the other builders this one takes none from
    // the caller.
    PayloadWriter w(start(packet, kPeerOpenAddress, kKindOpening));
    walkOpening(w, block);
    return packet;
}

// Accepts any command and reports the payload length as stated by the sender, without comparing it
// with the bytes received.
bool readPeerHeader(const uint8_t* packet, std::size_t length, PeerHeader& out) {
    if (packet == nullptr || length < kPeerHeaderSize)
        return false;
    out.command = packet[0];
    out.kind = packet[1];
    out.payloadLength = loadLe16(packet + 2);
    return true;
}

bool readHandshake(const uint8_t* packet, std::size_t length, HandshakeBlock& out) {
    // All three commands start with the same block, so a refusal can be read here and its reason
    // separately with readRefusalReason.
    const uint8_t* payload = payloadOf(packet, length, {kPeerHello, kPeerHelloReply, kPeerRefusal});
    if (payload == nullptr)
        return false;
    PayloadReader r(payload);
    walkHandshake(r, out);
    return true;
}

bool readRefusalReason(const uint8_t* packet, std::size_t length, int32_t& reason) {
    const uint8_t* payload = payloadOf(packet, length, {kPeerRefusal});
    if (payload == nullptr)
        return false;
    PayloadReader(payload).le32(kRefusalReasonOffset, reason);
    return true;
}

bool readRange(const uint8_t* packet, std::size_t length, ChunkRange& out) {
    const uint8_t* payload = payloadOf(packet, length, {kPeerRange});
    if (payload == nullptr)
        return false;
    PayloadReader r(payload);
    walkRange(r, out);
    return true;
}

bool readPieceData(const uint8_t* packet, std::size_t length, PieceData& out) {
    const uint8_t* payload = payloadOf(packet, length, {kPeerPieceData});
    if (payload == nullptr)
        return false;
    PayloadReader r(payload);
    walkPieceAddress(r, out);
    // Points into the caller's packet instead of copying, so it is valid only while that buffer is
    // kept unchanged. payloadOf has ensured that kPieceSize bytes are there.
    out.data = payload + kPieceDataOffset;
    return true;
}

bool readPieceRequest(const uint8_t* packet, std::size_t length, PieceAddress& out) {
    const uint8_t* payload = payloadOf(packet, length, {kPeerPieceRequest});
    if (payload == nullptr)
        return false;
    PayloadReader r(payload);
    walkPieceAddress(r, out);
    return true;
}

bool readAck(const uint8_t* packet, std::size_t length, int32_t& pieceNumber) {
    const uint8_t* payload = payloadOf(packet, length, {kPeerAck});
    if (payload == nullptr)
        return false;
    PayloadReader(payload).le32(0, pieceNumber);
    return true;
}

bool readOpenAddress(const uint8_t* packet, std::size_t length, OpeningBlock& out) {
    // An echo is the opening packet with another command byte, so one reader serves both.
    const uint8_t* payload = payloadOf(packet, length, {kPeerOpenAddress, kPeerOpenEcho});
    if (payload == nullptr)
        return false;
    PayloadReader r(payload);
    walkOpening(r, out);
    return true;
}

// Changes the buffer in place: only the command byte differs, and the rest goes back as it came.
// It checks just that byte, not that the payload is complete, and a second call returns false
// because the command no longer matches.
bool turnIntoEcho(uint8_t* packet, std::size_t length) {
    if (packet == nullptr || length < 1 || packet[0] != kPeerOpenAddress)
        return false;
    packet[0] = kPeerOpenEcho;
    return true;
}

}  // namespace nexlo
