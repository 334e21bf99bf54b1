// Writes the seed corpora of the wire fuzz targets: one valid packet of every server type into
// <folder>/server and one of every peer command into <folder>/peer, made by the encoders.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/src/wire/EngineMessage.h"
#include "engine/src/wire/FixedText.h"
#include "engine/src/wire/PeerPacket.h"
#include "engine/src/wire/SwarmPacket.h"

namespace {

using nexlo::EngineMessage;

// Fills structures with fixed sample values, passes them to the packet encoders and writes each
// result to a file of its own, which gives a fuzzer well-formed packets to mutate. Server messages
// share one sample that differs only in its type, while peer packets are built from one handshake
// block, one opening block and one test piece. Each step returns false at the first packet that
// cannot be made or written, and main turns that into exit code 1.
bool writeFile(const std::filesystem::path& path, const uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

// Taking the array by reference lets the compiler deduce N, so the field's size always travels
// with it and a bare pointer does not compile.
template <std::size_t N>
void setText(char (&field)[N], const char* text) {
    nexlo::CopyFixedText(field, text);
}

// Fills the fields whatever the type is, so that one sample can be encoded as any message in the
// list.
EngineMessage sample(uint8_t type) {
    EngineMessage m;
    m.type = type;
    m.number = 0x12345678;
    setText(m.idHex, "00112233445566778899AABBCCDDEEFF00112233");
    m.address = 0x0100007F;
    m.port = 0x901F;
    m.natType = 1;
    setText(m.systemText, "windows 2.6.1");
    setText(m.appVersion, "1.0.0.7");
    setText(m.appDigestHex, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    m.appSize = 100000;
    setText(m.iniVersion, "1.2");
    setText(m.iniDigestHex, "A9993E364706816ABA3E25717850C26C9CD0D89D");
    m.iniSize = 513;
    m.status = '1';
    m.result = '1';
    m.delay = 30;
    m.peerCount = 3;
    for (uint16_t i = 0; i < m.peerCount; ++i) {
        m.peers[i].address = 0x0200000A + (uint32_t{i} << 24);
        m.peers[i].port = static_cast<uint16_t>(0x1027 + i);
    }
    return m;
}

bool writeServerSeeds(const std::filesystem::path& folder) {
    // A type left out of this list gets no seed, since nothing else enumerates them.
    const uint8_t types[] = {nexlo::kMsgProbe,
                             nexlo::kMsgProbeReply,
                             nexlo::kMsgLogin,
                             nexlo::kMsgUpdateOffer,
                             nexlo::kMsgNothingToUpdate,
                             nexlo::kMsgIntroducePeer,
                             nexlo::kMsgStatusReport,
                             nexlo::kMsgStatusAck,
                             nexlo::kMsgLeave,
                             nexlo::kMsgLeaveAck,
                             nexlo::kMsgBusy,
                             nexlo::kMsgKeepAlive};
    std::vector<uint8_t> buffer(nexlo::kEncodeCapacity);
    for (uint8_t type : types) {
        const std::size_t n = nexlo::encodeMessage(sample(type), buffer.data(), buffer.size());
        // An encoder result of 0 means that no packet was written, so it counts as a failure
        // instead of leaving an empty seed. The decimal type value keeps the file names distinct.
        if (n == 0 || !writeFile(folder / ("type" + std::to_string(type)), buffer.data(), n)) {
            return false;
        }
    }
    // The swarm extension's own packets.
    nexlo::SwarmRequest request;
    request.chunkCount = 3;
    request.firstPartWanted = 0;
    nexlo::SwarmPeers peers;
    // One peer carries the holder flag and the other does not, so both forms appear in the seed.
    peers.peers.push_back({{0x0200000A, 0x1027}, nexlo::kHolderFlag});
    peers.peers.push_back({{0x0300000A, 0x1028}, 0});
    nexlo::PartDigests digests;
    digests.fileSize = 70000;
    // resize adds three value-initialised digests; the seed is there for the packet's layout, not
    // for digests of a real file.
    digests.digests.resize(3);
    const std::pair<const char*, std::vector<uint8_t>> swarm[] = {
        {"swarm-request", nexlo::encodeSwarmRequest(request)},
        {"swarm-peers", nexlo::encodeSwarmPeers(peers)},
        {"part-digests", nexlo::encodePartDigests(digests)},
    };
    for (const auto& [name, packet] : swarm) {
        if (!writeFile(folder / name, packet.data(), packet.size()))
            return false;
    }
    return true;
}

// The packet is taken by value, so the trailer goes onto a copy and the plain hello seed stays
// without one.
nexlo::PeerPacket withTrailer(nexlo::PeerPacket packet) {
    nexlo::appendSwarmTrailer(packet, nexlo::SwarmTrailer{});
    return packet;
}

bool writePeerSeeds(const std::filesystem::path& folder) {
    nexlo::HandshakeBlock hs;
    hs.address = 0x0100007F;
    hs.port = 0x901F;
    hs.kind = 0;
    hs.fileSize = 100000;
    std::memset(hs.fileId, 0x5A, sizeof hs.fileId);
    setText(hs.systemText, "windows 2.6.1");
    setText(hs.versionText, "1.0.0.7");
    nexlo::OpeningBlock ob;
    ob.peerAddress = 0x0300000A;
    ob.peerPort = 0x2710;
    ob.lastSendTime = 1700000000;
    ob.expiryTime = 1700000010;
    ob.publicAddress = 0x4D7100CB;
    ob.publicPort = 0x60EA;
    uint8_t piece[nexlo::kPieceSize];
    // The cast wraps, so byte 255 holds 255 and byte 256 holds 0 again.
    for (std::size_t i = 0; i < sizeof piece; ++i)
        piece[i] = static_cast<uint8_t>(i);

    // The echo has no builder call of its own here: an open-address packet is made first and then
    // turned in place.
    nexlo::PeerPacket echo = nexlo::makeOpenAddress(ob);
    nexlo::turnIntoEcho(echo.bytes.data(), echo.size);
    // The names become file names and must stay unique, because writeFile truncates a file that
    // already exists.
    const std::pair<const char*, nexlo::PeerPacket> packets[] = {
        {"hello", nexlo::makeHello(0, hs)},
        {"hello-reply", nexlo::makeHelloReply(1, hs)},
        {"refusal", nexlo::makeRefusal(0, hs, 3)},
        {"range", nexlo::makeRange(0, {2, 2})},
        {"piece-data", nexlo::makePieceData(0, {3, 63}, piece, sizeof piece)},
        {"piece-request", nexlo::makePieceRequest(1, {1, nexlo::kWholeChunk})},
        {"ack", nexlo::makeAck(0, 127)},
        {"range-sent", nexlo::makeRangeSent(0)},
        {"goodbye", nexlo::makeGoodbye(1)},
        {"idle", nexlo::makeIdle(0)},
        {"open-address", nexlo::makeOpenAddress(ob)},
        {"open-echo", echo},
        {"hello-swarm", withTrailer(nexlo::makeHello(0, hs))},
        {"chunk-map", nexlo::makeChunkMap(0, 0, piece, 40)},
    };
    for (const auto& [name, packet] : packets) {
        if (!writeFile(folder / name, packet.data(), packet.size))
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root = argv[1];
    // Errors from creating the folders are not examined here; a missing folder shows up when the
    // first seed in it cannot be written.
    std::error_code ec;
    std::filesystem::create_directories(root / "server", ec);
    std::filesystem::create_directories(root / "peer", ec);
    if (!writeServerSeeds(root / "server") || !writePeerSeeds(root / "peer")) {
        std::fprintf(stderr, "cannot write the seeds under %s\n", argv[1]);
        return 1;
    }
    return 0;
}
