// Arbitrary datagrams into the update server's packet handler. The input is a sequence of
// records: one control byte (port in its low 2 bits, a time step in bits 2-4, and in bits 5-7
// whether the record's bytes are taken raw or laid over a valid packet of the protocol), a length
// byte, then the bytes. Overlaying valid packets lets every answer path run without a corpus.
#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/src/wire/EngineMessage.h"
#include "engine/src/wire/PeerPacket.h"
#include "server/src/UpdateServer.h"

namespace {

using namespace nexlo;
using namespace nexlo::server;

constexpr const char* kApp = "Zelvo";
const PeerAddress kServerAt{htonl(0x7F000002), htons(7700)};

Release MakeRelease() {
    Release release;
    release.appName = kApp;
    release.appId = MakeAppId(kApp);
    release.appIdHex = DigestToHex(release.appId);
    release.app = {"/c/Zelvo/setup.bin", "2.0.0.0", 4, Sha1("app1", 4), "", {}};
    release.app.digestHex = DigestToHex(release.app.digest);
    release.ini = {"/c/Zelvo/configureUrl.ini", "7", 4, Sha1("ini1", 4), "", {}};
    release.ini.digestHex = DigestToHex(release.ini.digest);
    return release;
}

std::vector<uint8_t> Encode(const EngineMessage& message) {
    std::vector<uint8_t> bytes(kEncodeCapacity);
    bytes.resize(encodeMessage(message, bytes.data(), bytes.size()));
    return bytes;
}

std::vector<std::vector<uint8_t>> Templates(const Release& release) {
    std::vector<std::vector<uint8_t>> templates;
    auto message = std::make_unique<EngineMessage>();
    std::strcpy(message->idHex, release.appIdHex.c_str());
    message->type = kMsgLogin;
    std::strcpy(message->appVersion, "2.0.0.0");
    std::strcpy(message->appDigestHex, release.app.digestHex.c_str());
    std::strcpy(message->iniVersion, "7");
    std::strcpy(message->iniDigestHex, release.ini.digestHex.c_str());
    message->natType = 1;
    templates.push_back(Encode(*message));  // up to date
    std::strcpy(message->appVersion, "0.0.0.0");
    templates.push_back(Encode(*message));  // outdated
    for (uint8_t type : {kMsgStatusReport, kMsgKeepAlive, kMsgLeave, kMsgProbe}) {
        message->type = type;
        templates.push_back(Encode(*message));
    }
    return templates;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Release kRelease = MakeRelease();
    static const std::vector<std::vector<uint8_t>> kTemplates = Templates(kRelease);
    ServerLimits limits;
    limits.maxPeers = 8;
    limits.maxPeersPerApp = 6;
    limits.maxLoginsPerSecond = 5;
    limits.peerTimeout = 10;
    UpdateServer server({kRelease}, limits, 1);
    int64_t now = 1'800'000'000;
    ServerOutput out;
    std::size_t pos = 0;
    while (pos + 2 <= size) {
        const uint8_t control = data[pos];
        const std::size_t length = std::min<std::size_t>(data[pos + 1], size - pos - 2);
        const uint8_t* bytes = data + pos + 2;
        pos += 2 + length;
        now += (control >> 2) & 0x07;
        const auto port = static_cast<ServerPort>((control & 0x03) % 3);
        // Eight senders, so that registered peers meet each other.
        const PeerAddress sender{htonl(0x7F000001 + (control & 0x07)),
                                 htons(static_cast<uint16_t>(40000 + (length & 0x03)))};
        const uint8_t mode = control >> 5;
        if (mode == 0) {
            server.onDatagram(port, sender, bytes, length, now, kServerAt, out);
        } else {
            std::vector<uint8_t> packet = kTemplates[mode % kTemplates.size()];
            // Overlay from the end of the header, keeping type and length intact mostly.
            for (std::size_t i = 0; i < length && 5 + i < packet.size(); ++i)
                packet[5 + i] ^= bytes[i];
            if (mode == 7 && length > 0)
                packet.resize(packet.size() - std::min<std::size_t>(bytes[0], packet.size()));
            server.onDatagram(mode == 6 ? ServerPort::Probe1 : ServerPort::Main, sender,
                              packet.data(), packet.size(), now, kServerAt, out);
        }
        // Senders with an odd port receive at their addresses: they answer the server's
        // introduction of itself as an engine does, so the paths after it run too.
        std::vector<std::vector<uint8_t>> answers;
        for (const OutgoingDatagram& datagram : out.sends) {
            EngineMessage decoded;
            // Everything the server sends must be a complete packet of its type.
            if (!decodeMessage(datagram.bytes.data(), datagram.bytes.size(), decoded))
                __builtin_trap();
            if (decoded.type == kMsgIntroducePeer && decoded.address == kServerAt.address &&
                datagram.to == sender && (ntohs(sender.port) & 1) != 0) {
                OpeningBlock block;
                block.peerAddress = decoded.address;
                block.peerPort = decoded.port;
                DigestFromHex(decoded.idHex, block.id);
                PeerPacket opening = makeOpenAddress(block);
                answers.emplace_back(opening.data(), opening.data() + opening.size);
            }
        }
        out.sends.clear();
        out.log.clear();
        for (const std::vector<uint8_t>& answer : answers)
            server.onDatagram(ServerPort::Main, sender, answer.data(), answer.size(), now,
                              kServerAt, out);
        for (const OutgoingDatagram& datagram : out.sends) {
            EngineMessage decoded;
            if (!decodeMessage(datagram.bytes.data(), datagram.bytes.size(), decoded))
                __builtin_trap();
        }
        out.sends.clear();
        out.log.clear();
        if (server.peerCount() > limits.maxPeers)
            __builtin_trap();
    }
    return 0;
}
