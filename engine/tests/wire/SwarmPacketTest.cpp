/*
 * Pins the wire layout of the swarm messages by comparing what the encoders write with bytes
 * spelled out by hand, then reading those bytes back and handing the readers damaged copies.
 * Because the expected bytes are built apart from the encoders, a mistake made alike in an encoder
 * and its decoder still shows. Peer packets carry little-endian numbers, while the numbers in the
 * server packet bodies are big-endian. Each test builds its own packets, so the tests can run in
 * any order.
 */
#include "engine/src/wire/SwarmPacket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/tests/wire/RawBytes.h"

namespace nexlo {
namespace {

using test::Bytes;
using test::Raw;

// Copies only the first size bytes, so a comparison also catches a wrong packet length and ignores
// unused storage behind it.
Bytes bytesOf(const PeerPacket& p) {
    return Bytes(p.data(), p.data() + p.size);
}

TEST(SwarmTrailer, FollowsTheHandshakeBlockAndOnlyAnnouncingPacketsCarryIt) {
    HandshakeBlock block;
    block.kind = 0;
    block.fileSize = 4096;
    PeerPacket hello = makeHello(0, block);
    // Taken before the trailer is appended, because appending changes hello in place.
    const Bytes original = bytesOf(hello);
    SwarmTrailer trailer;
    EXPECT_FALSE(readSwarmTrailer(hello.data(), hello.size, trailer)) << "an original hello";

    appendSwarmTrailer(hello, SwarmTrailer{kSwarmVersion, kHoldsWholeFile});
    // In the zero bytes after the version text: the length and every field stay.
    Bytes expected = original;
    // These eight bytes fill offsets 87 to 94 of the 95-byte packet, overwriting its tail instead
    // of extending it.
    const Bytes marker = {'N', 'X', 'S', 'W', kSwarmVersion, kHoldsWholeFile, 0, 0};
    std::copy(marker.begin(), marker.end(), expected.end() - 8);
    EXPECT_EQ(bytesOf(hello), expected);
    EXPECT_EQ(hello.size, 95u);
    // An original reader still reads the same handshake.
    HandshakeBlock again;
    ASSERT_TRUE(readHandshake(hello.data(), hello.size, again));
    EXPECT_EQ(again.fileSize, 4096);
    ASSERT_TRUE(readSwarmTrailer(hello.data(), hello.size, trailer));
    EXPECT_EQ(trailer.flags, kHoldsWholeFile);

    Bytes cut(hello.data(), hello.data() + hello.size - 1);
    EXPECT_FALSE(readSwarmTrailer(cut.data(), cut.size(), trailer)) << "cut short";
    // A version text that runs into the marker's place is no announcement.
    Bytes longVersion = bytesOf(hello);
    // Offset 86 is the last byte before the marker at 87. The marker itself stays intact, so the
    // refusal can only come from this byte no longer being zero.
    longVersion[4 + 82] = 'x';
    EXPECT_FALSE(readSwarmTrailer(longVersion.data(), longVersion.size(), trailer));
    Bytes range = bytesOf(hello);
    range[0] = kPeerRange;
    EXPECT_FALSE(readSwarmTrailer(range.data(), range.size(), trailer)) << "not a handshake";
}

TEST(ChunkMap, CarriesTheFirstChunkAndTheBitmap) {
    const uint8_t bits[3] = {0x81, 0x00, 0x02};
    const PeerPacket map = makeChunkMap(1, 16, bits, sizeof bits);
    Raw expected;
    // The length counts what follows the four-byte header: 4 bytes of first chunk plus 3 of bitmap
    // give 7, in a packet of 11 bytes.
    expected.bytes({kPeerChunkMap, 1}).le16(7).le32(16).bytes({0x81, 0x00, 0x02});
    EXPECT_EQ(bytesOf(map), expected.b);
    ChunkMapView view;
    ASSERT_TRUE(readChunkMap(map.data(), map.size, view));
    EXPECT_EQ(view.firstChunk, 16);
    // Stops the test on a wrong count, since the comparison below reads three bytes.
    ASSERT_EQ(view.byteCount, 3u);
    EXPECT_EQ(std::memcmp(view.bits, bits, 3), 0);

    const PeerPacket one = makeChunkHeld(0, 300);
    ASSERT_TRUE(readChunkMap(one.data(), one.size, view));
    // 300 is not a multiple of 8, so the map starts at the chunk itself rather than at a byte
    // boundary, and the lowest bit stands for that first chunk.
    EXPECT_EQ(view.firstChunk, 300);
    EXPECT_EQ(view.byteCount, 1u);
    EXPECT_EQ(view.bits[0], 1);

    // A map never grows past one packet.
    std::vector<uint8_t> many(kMaxMapBytes + 50, 0xFF);
    const PeerPacket full = makeChunkMap(0, 0, many.data(), many.size());
    EXPECT_EQ(full.size, kMaxPeerPacketSize);

    Raw negative;
    // 0xFFFFFFFF reads as -1 in a signed chunk number. The length of 5 is correct for one bitmap
    // byte, which leaves the negative chunk as the reason to refuse.
    negative.bytes({kPeerChunkMap, 0}).le16(5).le32(0xFFFFFFFF).u8(1);
    EXPECT_FALSE(readChunkMap(negative.b.data(), negative.b.size(), view));
    Raw empty;
    // A length of 4 covers the first chunk alone; a map without a single bitmap byte is refused.
    empty.bytes({kPeerChunkMap, 0}).le16(4).le32(0);
    EXPECT_FALSE(readChunkMap(empty.b.data(), empty.b.size(), view));
}

TEST(SwarmServerPackets, EachLayoutIsExactAndRoundTrips) {
    SwarmRequest request;
    for (int i = 0; i < 20; ++i)
        request.id[i] = static_cast<uint8_t>(0x10 + i);
    request.kind = 0;
    request.chunksHeld = 7;
    request.chunkCount = 256;
    request.firstPartWanted = 150;
    Bytes expected =
        Raw::server(kMsgSwarmRequest).id(0x10).u8(0).be32(7).be32(256).be32(150).finish();
    EXPECT_EQ(encodeSwarmRequest(request), expected);
    SwarmRequest readBack;
    ASSERT_TRUE(decodeSwarmRequest(expected.data(), expected.size(), readBack));
    EXPECT_EQ(readBack.chunkCount, 256u);
    EXPECT_EQ(readBack.firstPartWanted, 150u);
    expected.push_back(0);
    EXPECT_FALSE(decodeSwarmRequest(expected.data(), expected.size(), readBack))
        << "length differs from the header";

    SwarmPeers peers;
    std::memcpy(peers.id, request.id, 20);
    peers.kind = 1;
    peers.peers.push_back(SwarmPeer{PeerAddress{0x0100007F, 0x3412}, kHolderFlag});
    peers.peers.push_back(SwarmPeer{PeerAddress{0x0200007F, 0x0100}, 0});
    expected = Raw::server(kMsgSwarmPeers)
                   .id(0x10)
                   .u8(1)
                   .be16(2)
                   .bytes({127, 0, 0, 1, 0x12, 0x34, 1, 127, 0, 0, 2, 0, 1, 0})
                   .finish();
    EXPECT_EQ(encodeSwarmPeers(peers), expected);
    SwarmPeers peersBack;
    ASSERT_TRUE(decodeSwarmPeers(expected.data(), expected.size(), peersBack));
    ASSERT_EQ(peersBack.peers.size(), 2u);
    EXPECT_EQ(peersBack.peers[1].address, (PeerAddress{0x0200007F, 0x0100}));
    EXPECT_EQ(peersBack.peers[0].flags, kHolderFlag);
    Bytes cut(expected.begin(), expected.end() - 1);
    // Makes the header agree with the shortened packet. Otherwise the length check would refuse it
    // before the count of two entries is held against the 13 bytes left for them.
    cut[4] = static_cast<uint8_t>(cut.size());
    EXPECT_FALSE(decodeSwarmPeers(cut.data(), cut.size(), peersBack)) << "last entry cut";

    PartDigests digests;
    std::memcpy(digests.id, request.id, 20);
    digests.fileSize = 70000;
    // With parts of 32768 bytes a file of 70000 has parts 0 to 2, so two digests from part 1 on
    // reach exactly to its end.
    digests.firstPart = 1;
    digests.digests.resize(2);
    digests.digests[0].fill(0xAA);
    digests.digests[1].fill(0xBB);
    expected = Raw::server(kMsgPartDigests)
                   .id(0x10)
                   .u8(0)
                   .be32(70000)
                   .be32(1)
                   .be16(2)
                   .fill(20, 0xAA)
                   .fill(20, 0xBB)
                   .finish();
    EXPECT_EQ(encodePartDigests(digests), expected);
    PartDigests digestsBack;
    ASSERT_TRUE(decodePartDigests(expected.data(), expected.size(), digestsBack));
    EXPECT_EQ(digestsBack.fileSize, 70000);
    ASSERT_EQ(digestsBack.digests.size(), 2u);
    EXPECT_EQ(digestsBack.digests[1], digests.digests[1]);

    // Each decoder takes its own type only.
    EXPECT_FALSE(decodeSwarmPeers(expected.data(), expected.size(), peersBack));
}

}  // namespace
}  // namespace nexlo
