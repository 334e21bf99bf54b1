/*
 * Checks the peer packet codec from two sides: builder output is compared with bytes put together
 * by hand through Raw, and reader results are compared with the values that went into a builder.
 * The hand-made bytes matter because a mistake shared by a builder and its reader would survive a
 * round trip. Expected packets open with four bytes: command, kind and a little-endian payload
 * length that leaves those four out. The remaining tests feed the readers cut or foreign packets
 * and turn an open-address packet into its echo in place.
 */
#include "engine/src/wire/PeerPacket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/tests/wire/RawBytes.h"

namespace nexlo {
namespace {

using test::Bytes;
using test::Raw;

// Takes just the first p.size bytes, so comparing the result with expected bytes checks the length
// as well as the content. The copy also outlives a temporary packet passed in.
Bytes bytesOf(const PeerPacket& p) {
    return Bytes(p.data(), p.data() + p.size);
}

// Gives the tests one block whose fields all hold distinct values, so a swapped or shifted field
// shows up in the byte comparison.
HandshakeBlock sampleHandshake() {
    HandshakeBlock b;
    const uint8_t address[4] = {192, 168, 0, 7};
    // Address and port are copied in as raw bytes, which keeps them in network order whatever the
    // host's byte order; 1F 40 is port 8000.
    std::memcpy(&b.address, address, 4);
    const uint8_t port[2] = {0x1F, 0x40};
    std::memcpy(&b.port, port, 2);
    b.kind = 1;
    b.fileSize = 100000;
    for (int i = 0; i < 20; ++i)
        b.fileId[i] = static_cast<uint8_t>(0xC0 + i);
    std::strcpy(b.systemText, "windows 2.6.1");
    std::strcpy(b.versionText, "3.0.0.12");
    return b;
}

TEST(PeerPacketTest, HelloHasExactBytes) {
    Raw expected;
    // The payload is 4 address bytes, 2 port, 1 kind, 4 file size, 20 file id and two texts of 30
    // each: 31 + 60 = 91, or 95 with the header.
    expected.bytes({kPeerHello, 1}).le16(91);
    expected.bytes({192, 168, 0, 7, 0x1F, 0x40, 1}).le32(100000).id(0xC0);
    // Each text is padded with zeros to its 30 bytes: 13 characters need 17 more, 8 characters
    // need 22.
    expected.str("windows 2.6.1").fill(30 - 13, 0).str("3.0.0.12").fill(30 - 8, 0);
    ASSERT_EQ(expected.b.size(), 95u);
    EXPECT_EQ(bytesOf(makeHello(1, sampleHandshake())), expected.b);

    // A reply differs from a hello in its command byte alone, so patching that byte gives the
    // whole expectation.
    Bytes reply = expected.b;
    reply[0] = kPeerHelloReply;
    EXPECT_EQ(bytesOf(makeHelloReply(1, sampleHandshake())), reply);
}

TEST(PeerPacketTest, HandshakeRoundTripsAndCutsUnterminatedTexts) {
    const HandshakeBlock in = sampleHandshake();
    const PeerPacket refusal = makeRefusal(0, in, -7);
    // A refusal is a hello's 95 bytes plus a 32-bit reason, and readHandshake must still find the
    // block in it.
    ASSERT_EQ(refusal.size, 4u + 95u);
    HandshakeBlock out;
    ASSERT_TRUE(readHandshake(refusal.data(), refusal.size, out));
    EXPECT_EQ(std::memcmp(&out.address, &in.address, 4), 0);
    EXPECT_EQ(out.port, in.port);
    EXPECT_EQ(out.kind, 1);
    EXPECT_EQ(out.fileSize, 100000);
    EXPECT_EQ(std::memcmp(out.fileId, in.fileId, 20), 0);
    EXPECT_STREQ(out.systemText, "windows 2.6.1");
    EXPECT_STREQ(out.versionText, "3.0.0.12");
    int32_t reason = 0;
    ASSERT_TRUE(readRefusalReason(refusal.data(), refusal.size, reason));
    // A negative reason shows that the sign survives the trip.
    EXPECT_EQ(reason, -7);

    // A sender that fills its text fields to the last byte: the texts end inside the field.
    Bytes full = bytesOf(makeHello(0, in));
    // Offset 35 is where the texts begin, after the 4 header bytes and the 31 bytes of other
    // fields; 60 bytes overwrite both texts and leave no terminator in either. The reader then
    // keeps 29 characters of each, as the 30th place goes to the terminator.
    std::memset(full.data() + 4 + 31, 'x', 60);
    ASSERT_TRUE(readHandshake(full.data(), full.size(), out));
    EXPECT_EQ(std::string(out.systemText), std::string(29, 'x'));
    EXPECT_EQ(std::string(out.versionText), std::string(29, 'x'));

    // Writing a text longer than the field keeps its terminator.
    HandshakeBlock longText = in;
    std::memset(longText.systemText, 'y', sizeof longText.systemText);
    const Bytes written = bytesOf(makeHello(0, longText));
    // Within the 30-byte field, index 28 is the last one that may hold text and index 29 has to
    // stay zero.
    EXPECT_EQ(written[4 + 31 + 28], 'y');
    EXPECT_EQ(written[4 + 31 + 29], 0);
}

TEST(PeerPacketTest, TransferCommandsHaveTheirLayouts) {
    struct Case {
        const char* name;
        PeerPacket packet;
        Bytes expected;
    };
    Bytes piece(512);
    // As 7 is odd, the pattern repeats only after 256 bytes and neighbours differ, so a piece
    // copied from one byte too early or too late would not match.
    for (std::size_t i = 0; i < piece.size(); ++i)
        piece[i] = static_cast<uint8_t>(i * 7);
    Raw pieceData;
    // The length 520 is two 32-bit numbers, chunk and piece, followed by 512 data bytes.
    pieceData.bytes({kPeerPieceData, 0}).le16(520).le32(3).le32(63);
    pieceData.b.insert(pieceData.b.end(), piece.begin(), piece.end());
    Raw shortPiece;
    // A piece of 3 bytes still travels as 512, with 509 zeros behind it, and the length stays 520;
    // the packet itself does not tell how many bytes are real.
    shortPiece.bytes({kPeerPieceData, 1}).le16(520).le32(0).le32(1).bytes({1, 2, 3}).fill(509, 0);
    const Case cases[] = {
        {"range", makeRange(0, {2, 2}), Raw().bytes({kPeerRange, 0}).le16(8).le32(2).le32(2).b},
        {"piece request", makePieceRequest(1, {5, 17}),
         Raw().bytes({kPeerPieceRequest, 1}).le16(8).le32(5).le32(17).b},
        {"whole chunk request", makePieceRequest(0, {4, kWholeChunk}),
         Raw().bytes({kPeerPieceRequest, 0}).le16(8).le32(4).le32(0xFFFFFFFF).b},
        {"acknowledgement", makeAck(0, 127), Raw().bytes({kPeerAck, 0}).le16(4).le32(127).b},
        {"acknowledgement before the first piece", makeAck(1, -1),
         Raw().bytes({kPeerAck, 1}).le16(4).le32(0xFFFFFFFF).b},
        {"range sent", makeRangeSent(0), {kPeerRangeSent, 0, 1, 0, 0}},
        {"goodbye", makeGoodbye(1), {kPeerGoodbye, 1, 1, 0, 0}},
        {"idle", makeIdle(0), {kPeerIdle, 0, 1, 0, 0}},
        {"piece data", makePieceData(0, {3, 63}, piece.data(), piece.size()), pieceData.b},
        {"short last piece", makePieceData(1, {0, 1}, piece.data() + 0, 0), {}},
        {"zero-padded piece", makePieceData(1, {0, 1}, Bytes{1, 2, 3}.data(), 3), shortPiece.b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty expectation marks the case that checks only the size: a piece built from zero
        // bytes of data still makes a packet of the full size. A new case left without expected
        // bytes would be checked no further than that.
        if (c.expected.empty()) {
            EXPECT_EQ(c.packet.size, kMaxPeerPacketSize);
            continue;
        }
        EXPECT_EQ(bytesOf(c.packet), c.expected);
    }
}

TEST(PeerPacketTest, ReadersReturnWhatBuildersWrote) {
    Bytes piece(512, 0x5A);
    const PeerPacket data = makePieceData(1, {9, 62}, piece.data(), piece.size());
    PieceData d;
    ASSERT_TRUE(readPieceData(data.data(), data.size, d));
    EXPECT_EQ(d.chunk, 9);
    EXPECT_EQ(d.piece, 62);
    ASSERT_NE(d.data, nullptr);
    // The reader hands out a pointer into the packet, past 4 header bytes, 4 of chunk and 4 of
    // piece, rather than a copy. The packet therefore has to outlive the PieceData read from it.
    EXPECT_EQ(d.data, data.data() + 12);
    EXPECT_EQ(Bytes(d.data, d.data + 512), piece);

    const PeerPacket request = makePieceRequest(0, {1, kWholeChunk});
    PieceAddress a;
    ASSERT_TRUE(readPieceRequest(request.data(), request.size, a));
    EXPECT_EQ(a.chunk, 1);
    EXPECT_EQ(a.piece, kWholeChunk);

    // The reader passes on even the largest chunk number and a negative count, so a successful
    // read says nothing about the range making sense; whoever uses it must check that.
    const PeerPacket range = makeRange(1, {0x7FFFFFFF, -3});
    ChunkRange r;
    ASSERT_TRUE(readRange(range.data(), range.size, r));
    EXPECT_EQ(r.firstChunk, 0x7FFFFFFF);
    EXPECT_EQ(r.chunkCount, -3);

    const PeerPacket ack = makeAck(0, -1);
    int32_t v = 0;
    ASSERT_TRUE(readAck(ack.data(), ack.size, v));
    EXPECT_EQ(v, -1);

    PeerHeader h;
    ASSERT_TRUE(readPeerHeader(data.data(), data.size, h));
    EXPECT_EQ(h.command, kPeerPieceData);
    EXPECT_EQ(h.kind, 1);
    EXPECT_EQ(h.payloadLength, 520);
}

// Every reader, fed each prefix of a valid packet from an exactly sized block, refuses it
// without reading past the end; a packet of another command is refused whole.
TEST(PeerPacketTest, ReadersRefuseShortAndForeignPackets) {
    OpeningBlock ob;
    Bytes piece(512, 1);
    PeerPacket headerOnly = makeIdle(0);
    // Cut to the bare header because the loop below expects each shorter prefix to be refused.
    // With its payload byte left on, the prefix holding just the header would be accepted and fail
    // the test.
    headerOnly.size = kPeerHeaderSize;
    struct Case {
        const char* name;
        PeerPacket packet;
        std::function<bool(const uint8_t*, std::size_t)> read;
    };
    const Case cases[] = {
        {"header", headerOnly,
         [](const uint8_t* p, std::size_t n) {
             PeerHeader h;
             return readPeerHeader(p, n, h);
         }},
        {"handshake", makeHello(0, sampleHandshake()),
         [](const uint8_t* p, std::size_t n) {
             HandshakeBlock b;
             return readHandshake(p, n, b);
         }},
        {"refusal reason", makeRefusal(0, sampleHandshake(), 2),
         [](const uint8_t* p, std::size_t n) {
             int32_t r;
             return readRefusalReason(p, n, r);
         }},
        {"range", makeRange(0, {1, 1}),
         [](const uint8_t* p, std::size_t n) {
             ChunkRange r;
             return readRange(p, n, r);
         }},
        {"piece data", makePieceData(0, {0, 0}, piece.data(), piece.size()),
         [](const uint8_t* p, std::size_t n) {
             PieceData d;
             return readPieceData(p, n, d);
         }},
        {"piece request", makePieceRequest(0, {0, 0}),
         [](const uint8_t* p, std::size_t n) {
             PieceAddress a;
             return readPieceRequest(p, n, a);
         }},
        {"acknowledgement", makeAck(0, 0),
         [](const uint8_t* p, std::size_t n) {
             int32_t v;
             return readAck(p, n, v);
         }},
        {"open address", makeOpenAddress(ob),
         [](const uint8_t* p, std::size_t n) {
             OpeningBlock b;
             return readOpenAddress(p, n, b);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes whole = bytesOf(c.packet);
        ASSERT_TRUE(c.read(whole.data(), whole.size()));
        for (std::size_t n = 0; n < whole.size(); ++n) {
            // The vector is allocated anew at each length, so a memory checker can notice a read
            // one byte past n, which a shorter length over the whole packet would hide.
            std::vector<uint8_t> exact(whole.begin(), whole.begin() + static_cast<long>(n));
            // An empty vector's data() may or may not be null, so length 0 passes null explicitly.
            EXPECT_FALSE(c.read(n == 0 ? nullptr : exact.data(), n)) << "length " << n;
        }
        EXPECT_FALSE(c.read(nullptr, 0));
        // The header reader takes any command, so there is no foreign packet for it.
        if (std::string(c.name) != "header") {
            Bytes foreign = whole;
            // Only the command byte changes, so the refusal must come from the command and not
            // from the length. A piece request becomes an acknowledgement, and the others become
            // piece requests.
            foreign[0] = kPeerPieceRequest == whole[0] ? kPeerAck : kPeerPieceRequest;
            EXPECT_FALSE(c.read(foreign.data(), foreign.size()));
        }
    }
}

TEST(PeerPacketTest, OpenAddressBlockAndItsEcho) {
    OpeningBlock b;
    const uint8_t peer[6] = {198, 51, 100, 1, 0x27, 0x10};
    std::memcpy(&b.peerAddress, peer, 4);
    std::memcpy(&b.peerPort, peer + 4, 2);
    for (int i = 0; i < 20; ++i)
        b.id[i] = static_cast<uint8_t>(i + 1);
    b.lastSendTime = 1700000000;
    b.expiryTime = 1700000010;
    const uint8_t pub[6] = {203, 0, 113, 77, 0xEA, 0x60};
    std::memcpy(&b.publicAddress, pub, 4);
    std::memcpy(&b.publicPort, pub + 4, 2);

    Raw expected;
    // The payload of 100 is 6 bytes of peer address and port, 20 of id, 60 zeros, two 4-byte times
    // and 6 bytes of public address and port.
    expected.bytes({kPeerOpenAddress, kKindOpening}).le16(100);
    expected.bytes({198, 51, 100, 1, 0x27, 0x10}).id(1).fill(60, 0);
    // The times are little-endian, while addresses and ports keep network order.
    expected.le32(1700000000).le32(1700000010).bytes({203, 0, 113, 77, 0xEA, 0x60});
    ASSERT_EQ(expected.b.size(), 104u);
    const PeerPacket f = makeOpenAddress(b);
    ASSERT_EQ(bytesOf(f), expected.b);

    Bytes echo = bytesOf(f);
    ASSERT_TRUE(turnIntoEcho(echo.data(), echo.size()));
    ASSERT_EQ(echo.size(), expected.b.size());
    EXPECT_EQ(echo[0], kPeerOpenEcho);
    // Everything behind the command byte must come through the turn untouched.
    EXPECT_TRUE(std::equal(echo.begin() + 1, echo.end(), expected.b.begin() + 1));

    // An echo carries the same block; a second turn changes nothing.
    OpeningBlock read;
    ASSERT_TRUE(readOpenAddress(echo.data(), echo.size(), read));
    EXPECT_EQ(read.publicAddress, b.publicAddress);
    EXPECT_EQ(read.publicPort, b.publicPort);
    EXPECT_EQ(read.peerAddress, b.peerAddress);
    EXPECT_EQ(read.lastSendTime, 1700000000u);
    EXPECT_EQ(read.expiryTime, 1700000010u);
    EXPECT_EQ(std::memcmp(read.id, b.id, 20), 0);
    const Bytes before = echo;
    // The packet is no longer an open-address packet after the first turn, so the second returns
    // false and must leave the bytes alone.
    EXPECT_FALSE(turnIntoEcho(echo.data(), echo.size()));
    EXPECT_EQ(echo, before);
    EXPECT_FALSE(turnIntoEcho(nullptr, 0));

    // Any "F" is echoed, whatever its length.
    Bytes tiny{kPeerOpenAddress};
    EXPECT_TRUE(turnIntoEcho(tiny.data(), tiny.size()));
    EXPECT_EQ(tiny[0], kPeerOpenEcho);
}

}  // namespace
}  // namespace nexlo
