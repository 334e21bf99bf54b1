// The peer packet readers on arbitrary datagrams, dispatched on the command byte as the engine
// does. What a reader accepts, rebuilt by its builder and read again, must give the same values.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/src/wire/PeerPacket.h"
#include "engine/src/wire/SwarmPacket.h"

namespace {

using namespace nexlo;

// Hands a datagram to the reader chosen by its command byte, checks the values that come out,
// builds a new packet from them and requires that reading it gives the same values. A reader may
// refuse a packet, which ends that path quietly; only a broken promise about an accepted one
// reaches abort, which the fuzzer reports. The entry point then runs the readers again without
// regard to the command, where only memory errors and crashes can show up.
void require(bool condition) {
    if (!condition)
        std::abort();
}

// Compares field by field because struct padding has no defined value. The texts are compared only
// up to their terminators, so bytes left behind a terminator do not count as a difference.
bool sameHandshake(const HandshakeBlock& a, const HandshakeBlock& b) {
    return a.address == b.address && a.port == b.port && a.kind == b.kind &&
           a.fileSize == b.fileSize && std::memcmp(a.fileId, b.fileId, sizeof a.fileId) == 0 &&
           std::strcmp(a.systemText, b.systemText) == 0 &&
           std::strcmp(a.versionText, b.versionText) == 0;
}

bool sameOpening(const OpeningBlock& a, const OpeningBlock& b) {
    return a.peerAddress == b.peerAddress && a.peerPort == b.peerPort &&
           std::memcmp(a.id, b.id, sizeof a.id) == 0 && a.lastSendTime == b.lastSendTime &&
           a.expiryTime == b.expiryTime && a.publicAddress == b.publicAddress &&
           a.publicPort == b.publicPort;
}

void readAsCommand(const uint8_t* data, std::size_t size) {
    PeerHeader header;
    if (!readPeerHeader(data, size, header)) {
        // Being too short is the only accepted reason for a header to be refused; a longer
        // datagram that fails here aborts.
        require(size < kPeerHeaderSize);
        return;
    }
    const uint8_t kind = header.kind;
    switch (header.command) {
        case kPeerHello:
        case kPeerHelloReply:
        case kPeerRefusal: {
            HandshakeBlock b, again;
            if (!readHandshake(data, size, b))
                return;
            // A length below the field size proves that the terminator lies inside the field.
            // sameHandshake depends on this, since strcmp would otherwise run past the end.
            require(std::strlen(b.systemText) < sizeof b.systemText);
            require(std::strlen(b.versionText) < sizeof b.versionText);
            int32_t reason = 0;
            // A hello reply is rebuilt as a plain hello, which is enough because only the
            // handshake block is compared. A refusal without a readable reason is rebuilt with
            // reason 0, and the reason itself is not compared.
            const PeerPacket p =
                header.command == kPeerRefusal
                    ? makeRefusal(kind, b, readRefusalReason(data, size, reason) ? reason : 0)
                    : makeHello(kind, b);
            require(readHandshake(p.data(), p.size, again) && sameHandshake(b, again));
            break;
        }
        case kPeerRange: {
            ChunkRange r, again;
            if (!readRange(data, size, r))
                return;
            const PeerPacket p = makeRange(kind, r);
            require(readRange(p.data(), p.size, again));
            require(r.firstChunk == again.firstChunk && r.chunkCount == again.chunkCount);
            break;
        }
        case kPeerPieceData: {
            PieceData d, again;
            if (!readPieceData(data, size, d))
                return;
            // d.data points into the datagram instead of holding a copy, so the whole piece must
            // lie between data and data + size before memcmp reads it below.
            require(d.data >= data && d.data + kPieceSize <= data + size);
            const PeerPacket p = makePieceData(kind, {d.chunk, d.piece}, d.data, kPieceSize);
            require(readPieceData(p.data(), p.size, again));
            require(again.chunk == d.chunk && again.piece == d.piece &&
                    std::memcmp(again.data, d.data, kPieceSize) == 0);
            break;
        }
        case kPeerPieceRequest: {
            PieceAddress a, again;
            if (!readPieceRequest(data, size, a))
                return;
            const PeerPacket p = makePieceRequest(kind, a);
            require(readPieceRequest(p.data(), p.size, again));
            require(a.chunk == again.chunk && a.piece == again.piece);
            break;
        }
        case kPeerAck: {
            // The two start values differ on purpose: if readAck returned true without storing
            // anything, v would be 0 and again 1, and the comparison would fail.
            int32_t v = 0, again = 1;
            if (!readAck(data, size, v))
                return;
            const PeerPacket p = makeAck(kind, v);
            require(readAck(p.data(), p.size, again) && again == v);
            break;
        }
        case kPeerOpenAddress:
        case kPeerOpenEcho: {
            // turnIntoEcho changes the packet in place, while the fuzzer's input must stay
            // untouched, so it works on a copy.
            std::vector<uint8_t> copy(data, data + size);
            const bool echoed = turnIntoEcho(copy.data(), copy.size());
            // An open-address packet must be turned and an echo must be refused, so an echo is
            // never echoed again.
            require(echoed == (header.command == kPeerOpenAddress));
            // Only the first byte may differ after the call. The subtraction cannot wrap, because
            // a header has been read and size is therefore not 0.
            require(std::memcmp(copy.data() + 1, data + 1, size - 1) == 0);
            OpeningBlock b, again;
            if (!readOpenAddress(data, size, b))
                return;
            const PeerPacket p = makeOpenAddress(b);
            require(readOpenAddress(p.data(), p.size, again) && sameOpening(b, again));
            break;
        }
        case kPeerChunkMap: {
            ChunkMapView m, again;
            if (!readChunkMap(data, size, m))
                return;
            // An accepted map covers at least one byte, and its bits point into the datagram just
            // as piece data does.
            require(m.firstChunk >= 0 && m.byteCount >= 1 && m.byteCount <= kMaxMapBytes);
            require(m.bits >= data && m.bits + m.byteCount <= data + size);
            const PeerPacket p = makeChunkMap(kind, m.firstChunk, m.bits, m.byteCount);
            require(readChunkMap(p.data(), p.size, again));
            require(again.firstChunk == m.firstChunk && again.byteCount == m.byteCount &&
                    std::memcmp(again.bits, m.bits, m.byteCount) == 0);
            break;
        }
        // Commands without a case of their own still reach the trailer check below.
        default:
            break;
    }
    // Reached only when the reader above accepted the packet or the command has no case. The
    // trailer comes after a full handshake block, so finding one in a shorter packet is an error.
    SwarmTrailer trailer;
    if (readSwarmTrailer(data, size, trailer))
        require(size >= kPeerHeaderSize + kHandshakeBlockSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    readAsCommand(data, size);
    // Every reader also meets every packet, whatever its command.
    HandshakeBlock h;
    int32_t v;
    ChunkRange r;
    PieceData d;
    PieceAddress a;
    OpeningBlock o;
    // The results are ignored, so v can serve two readers in turn.
    readHandshake(data, size, h);
    readRefusalReason(data, size, v);
    readRange(data, size, r);
    readPieceData(data, size, d);
    readPieceRequest(data, size, a);
    readAck(data, size, v);
    readOpenAddress(data, size, o);
    ChunkMapView m;
    readChunkMap(data, size, m);
    return 0;
}
