/*
 * Builds and reads the packets of the swarm extension. Towards other engines it puts a trailer
 * into a finished hello or hello reply and makes chunk maps and one-byte refusals with
 * little-endian numbers. Towards the server it packs requests, peer lists and part digests behind
 * the big-endian five-byte header, using ServerWriter to collect the body and ServerReader to take
 * the fields back in the same order. Encoders cut a list to its packet limit, while the server
 * decoders refuse a larger count and any bytes left over.
 */
#include "engine/src/wire/SwarmPacket.h"

#include <algorithm>
#include <cstring>

#include "engine/src/wire/ByteOrder.h"

namespace nexlo {
namespace {

// The announcement fills the last bytes of the handshake block's version text, which a version
// the engine keeps (at most 19 characters) never reaches; the byte before it ends the text.
constexpr std::size_t kTrailerAt = kPeerHeaderSize + kHandshakeBlockSize - kSwarmTrailerSize;

// Call it after size is set, since the length is derived from it without the header: a packet of 5
// bytes records a payload of 1.
void setPayloadLength(PeerPacket& packet) {
    storeLe16(packet.bytes.data() + 2, static_cast<uint16_t>(packet.size - kPeerHeaderSize));
}

bool hasMagic(const uint8_t* at) {
    return std::memcmp(at, kSwarmMagic, sizeof kSwarmMagic) == 0;
}

// Server packets of the extension: header (type, big-endian total length), then the body.
class ServerWriter {
public:
    // The five header bytes are reserved at once, so the body starts at offset 5 and finish can
    // fill in the length without moving anything.
    explicit ServerWriter(uint8_t type) : m_bytes(kServerHeaderSize, 0) { m_bytes[0] = type; }
    void bytes(const uint8_t* p, std::size_t n) { m_bytes.insert(m_bytes.end(), p, p + n); }
    void u8(uint8_t v) { m_bytes.push_back(v); }
    void be16(uint16_t v) {
        uint8_t b[2];
        storeBe16(b, v);
        bytes(b, 2);
    }
    void be32(uint32_t v) {
        uint8_t b[4];
        storeBe32(b, v);
        bytes(b, 4);
    }
    std::vector<uint8_t> finish() {
        storeBe32(m_bytes.data() + 1, static_cast<uint32_t>(m_bytes.size()));
        // Gives the buffer away, so finish is the last call on a writer.
        return std::move(m_bytes);
    }

private:
    std::vector<uint8_t> m_bytes;
};

// Reads fields in order; once a field does not fit, every later one fails too.
class ServerReader {
public:
    ServerReader(const uint8_t* packet, std::size_t length, uint8_t type)
        : m_packet(packet), m_length(length), m_at(kServerHeaderSize) {
        // Tested from left to right, so the header's length is read only once the packet is known
        // to hold it. A bad header fails all later reads, which is why the decoders do not test
        // for it separately.
        m_ok = packet != nullptr && length > kServerHeaderSize && packet[0] == type &&
               loadBe32(packet + 1) == length;
    }
    bool bytes(uint8_t* out, std::size_t n) {
        if (!take(n))
            return false;
        // take has already moved m_at past the field, so the field starts n bytes back: after
        // taking 4 bytes at offset 5, m_at is 9 and the copy starts at 5.
        std::memcpy(out, m_packet + m_at - n, n);
        return true;
    }
    bool u8(uint8_t& v) { return bytes(&v, 1); }
    bool be16(uint16_t& v) {
        if (!take(2))
            return false;
        v = loadBe16(m_packet + m_at - 2);
        return true;
    }
    bool be32(uint32_t& v) {
        if (!take(4))
            return false;
        v = loadBe32(m_packet + m_at - 4);
        return true;
    }
    // True when the packet ends exactly where the fields did.
    bool atEnd() const { return m_ok && m_at == m_length; }

private:
    bool take(std::size_t n) {
        // m_ok comes first because for a packet shorter than the header the subtraction would wrap
        // to a huge number. While m_ok holds, m_at never exceeds m_length.
        m_ok = m_ok && n <= m_length - m_at;
        if (m_ok)
            m_at += n;
        return m_ok;
    }
    const uint8_t* m_packet;
    std::size_t m_length;
    std::size_t m_at;
    bool m_ok;
};

}  // namespace

// ---- Between engines ------------------------------------------------------------------------

void appendSwarmTrailer(PeerPacket& packet, const SwarmTrailer& trailer) {
    // Only a complete hello or hello reply of 95 bytes is changed, so its builder must run first;
    // other packets are left as they are.
    if (packet.size != kPeerHeaderSize + kHandshakeBlockSize ||
        (packet.bytes[0] != kPeerHello && packet.bytes[0] != kPeerHelloReply))
        return;
    // The trailer replaces bytes the packet already counts, so size and payload length stay valid.
    uint8_t* at = packet.bytes.data() + kTrailerAt;
    at[-1] = 0;
    std::memcpy(at, kSwarmMagic, sizeof kSwarmMagic);
    at[4] = trailer.version;
    at[5] = trailer.flags;
    // Cleared so that no remains of the version text are sent; readSwarmTrailer does not look at
    // them.
    at[6] = at[7] = 0;
}

bool readSwarmTrailer(const uint8_t* packet, std::size_t length, SwarmTrailer& out) {
    if (packet == nullptr || length < kPeerHeaderSize + kHandshakeBlockSize)
        return false;
    if (packet[0] != kPeerHello && packet[0] != kPeerHelloReply)
        return false;
    const uint8_t* at = packet + kTrailerAt;
    // A non-zero byte before the trailer means the version text runs on into this place. Version 0
    // counts as no trailer, so a trailer appended with it is not recognised.
    if (at[-1] != 0 || !hasMagic(at) || at[4] == 0)
        return false;
    out.version = at[4];
    out.flags = at[5];
    return true;
}

PeerPacket makeChunkMap(uint8_t kind, int32_t firstChunk, const uint8_t* bits,
                        std::size_t byteCount) {
    PeerPacket packet;
    byteCount = std::min(byteCount, kMaxMapBytes);
    packet.bytes[0] = kPeerChunkMap;
    packet.bytes[1] = kind;
    storeLe32(packet.bytes.data() + kPeerHeaderSize, static_cast<uint32_t>(firstChunk));
    // An empty map may come with null bits, which memcpy must not be given. readChunkMap refuses
    // the resulting packet, as it wants at least one byte of bits.
    if (byteCount > 0)
        std::memcpy(packet.bytes.data() + kPeerHeaderSize + 4, bits, byteCount);
    packet.size = kPeerHeaderSize + 4 + byteCount;
    setPayloadLength(packet);
    return packet;
}

PeerPacket makeLacking(uint8_t kind, bool busy) {
    PeerPacket packet;
    packet.bytes[0] = kPeerRefusal6;
    packet.bytes[1] = kind;
    // The byte isBusyRefusal looks for: 1 means busy, while any other value or a missing payload
    // does not.
    packet.bytes[kPeerHeaderSize] = busy ? 1 : 0;
    packet.size = kPeerHeaderSize + 1;
    setPayloadLength(packet);
    return packet;
}

bool isBusyRefusal(const uint8_t* packet, std::size_t length) {
    return packet != nullptr && length > kPeerHeaderSize && packet[0] == kPeerRefusal6 &&
           packet[kPeerHeaderSize] == 1;
}

PeerPacket makeChunkHeld(uint8_t kind, int32_t chunk) {
    // The map starts at the chunk itself with only the lowest bit set, so a single chunk travels
    // as an ordinary chunk map and readChunkMap handles both.
    const uint8_t first = 1;
    return makeChunkMap(kind, chunk, &first, 1);
}

bool readChunkMap(const uint8_t* packet, std::size_t length, ChunkMapView& out) {
    if (packet == nullptr || length < kPeerHeaderSize + 4 + 1 || packet[0] != kPeerChunkMap)
        return false;
    const auto first = static_cast<int32_t>(loadLe32(packet + kPeerHeaderSize));
    // A first chunk of 0x80000000 or more on the wire turns negative in the cast and is refused
    // before out is touched.
    if (first < 0)
        return false;
    out.firstChunk = first;
    // Points into the received packet, so the view is valid only as long as that buffer is kept
    // unchanged.
    out.bits = packet + kPeerHeaderSize + 4;
    // The size comes from the datagram, not from the payload length field: 12 bytes hold 4 bytes
    // of bits. Bytes beyond the limit are ignored.
    out.byteCount = std::min(length - kPeerHeaderSize - 4, kMaxMapBytes);
    return true;
}

// ---- With the server ------------------------------------------------------------------------

std::vector<uint8_t> encodeSwarmRequest(const SwarmRequest& request) {
    ServerWriter w(kMsgSwarmRequest);
    w.bytes(request.id, sizeof request.id);
    w.u8(request.kind);
    w.be32(request.chunksHeld);
    w.be32(request.chunkCount);
    w.be32(request.firstPartWanted);
    return w.finish();
}

bool decodeSwarmRequest(const uint8_t* packet, std::size_t length, SwarmRequest& out) {
    out = SwarmRequest{};
    ServerReader r(packet, length, kMsgSwarmRequest);
    // Must follow the order of encodeSwarmRequest. Reading stops at the first field that does not
    // fit, and out then keeps the earlier ones, so its content counts only when true is returned.
    return r.bytes(out.id, sizeof out.id) && r.u8(out.kind) && r.be32(out.chunksHeld) &&
           r.be32(out.chunkCount) && r.be32(out.firstPartWanted) && r.atEnd();
}

std::vector<uint8_t> encodeSwarmPeers(const SwarmPeers& peers) {
    ServerWriter w(kMsgSwarmPeers);
    w.bytes(peers.id, sizeof peers.id);
    w.u8(peers.kind);
    const std::size_t count = std::min(peers.peers.size(), kMaxSwarmPeers);
    w.be16(static_cast<uint16_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const SwarmPeer& peer = peers.peers[i];
        // Address and port are kept in network order, so their bytes go out without conversion.
        w.bytes(reinterpret_cast<const uint8_t*>(&peer.address.address), 4);
        w.bytes(reinterpret_cast<const uint8_t*>(&peer.address.port), 2);
        w.u8(peer.flags);
    }
    return w.finish();
}

bool decodeSwarmPeers(const uint8_t* packet, std::size_t length, SwarmPeers& out) {
    out = SwarmPeers{};
    ServerReader r(packet, length, kMsgSwarmPeers);
    uint16_t count = 0;
    // The count is checked before it sizes the list, which limits what a packet can make this
    // function allocate.
    if (!(r.bytes(out.id, sizeof out.id) && r.u8(out.kind) && r.be16(count)) ||
        count > kMaxSwarmPeers)
        return false;
    out.peers.resize(count);
    for (SwarmPeer& peer : out.peers) {
        if (!(r.bytes(reinterpret_cast<uint8_t*>(&peer.address.address), 4) &&
              r.bytes(reinterpret_cast<uint8_t*>(&peer.address.port), 2) && r.u8(peer.flags)))
            return false;
    }
    return r.atEnd();
}

std::vector<uint8_t> encodePartDigests(const PartDigests& digests) {
    ServerWriter w(kMsgPartDigests);
    w.bytes(digests.id, sizeof digests.id);
    w.u8(digests.kind);
    // A negative size becomes a number above 0x7FFFFFFF, for example -1 becomes 0xFFFFFFFF, and
    // decodePartDigests refuses it.
    w.be32(static_cast<uint32_t>(digests.fileSize));
    w.be32(digests.firstPart);
    const std::size_t count = std::min(digests.digests.size(), kMaxDigestsPerPacket);
    w.be16(static_cast<uint16_t>(count));
    for (std::size_t i = 0; i < count; ++i)
        w.bytes(digests.digests[i].data(), kDigestSize);
    return w.finish();
}

bool decodePartDigests(const uint8_t* packet, std::size_t length, PartDigests& out) {
    out = PartDigests{};
    ServerReader r(packet, length, kMsgPartDigests);
    uint32_t size = 0;
    uint16_t count = 0;
    // The size is read into an unsigned variable and compared there, so the later cast cannot
    // produce a negative file size.
    if (!(r.bytes(out.id, sizeof out.id) && r.u8(out.kind) && r.be32(size) &&
          r.be32(out.firstPart) && r.be16(count)) ||
        count > kMaxDigestsPerPacket || size > 0x7FFFFFFFu)
        return false;
    out.fileSize = static_cast<int32_t>(size);
    out.digests.resize(count);
    for (PartDigest& digest : out.digests) {
        if (!r.bytes(digest.data(), digest.size()))
            return false;
    }
    // The count and the length must agree: a count of 2 followed by three digests leaves 20 bytes
    // over and is refused.
    return r.atEnd();
}

}  // namespace nexlo
