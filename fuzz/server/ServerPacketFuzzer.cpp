// Arbitrary datagrams into the update server's packet handler. The input is a sequence of
// records: one control byte (port in its low 2 bits, a time step in bits 2-4, and in bits 5-7
// whether the record's bytes are taken raw or laid over a valid packet of the protocol), a length
// byte, then the bytes. Overlaying valid packets lets every answer path run without a corpus.
// Records with no time step between them arrive as one receive burst.
#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/src/wire/EngineMessage.h"
#include "engine/src/wire/PeerPacket.h"
#include "server/src/UpdateServer.h"
#include "server/tests/BurstComparison.h"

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

// The canonical form of what a server answered: the identifiers of its introductions of itself
// blanked (each server makes its own), then its log lines.
std::vector<std::vector<uint8_t>> Canonical(const ServerOutput& out) {
    std::vector<std::vector<uint8_t>> all;
    for (const OutgoingDatagram& datagram : out.sends) {
        EngineMessage decoded;
        // Everything the server sends must be a complete packet of its type.
        if (!decodeMessage(datagram.bytes.data(), datagram.bytes.size(), decoded))
            __builtin_trap();
        std::vector<uint8_t> bytes = datagram.bytes;
        if (decoded.type == kMsgIntroducePeer && decoded.address == kServerAt.address)
            std::fill(bytes.begin() + 5, bytes.begin() + 25, 0);
        bytes.push_back(static_cast<uint8_t>(datagram.from));
        bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&datagram.to),
                     reinterpret_cast<const uint8_t*>(&datagram.to) + sizeof datagram.to);
        all.push_back(std::move(bytes));
    }
    for (const std::string& line : out.log)
        all.emplace_back(line.begin(), line.end());
    for (const std::string& line : out.notices)
        all.emplace_back(line.begin(), line.end());
    return all;
}

// The "F" packets that senders with an odd port send back for the server's introductions of
// itself in `out`, as an engine does.
std::vector<std::pair<PeerAddress, std::vector<uint8_t>>> Openings(const ServerOutput& out) {
    std::vector<std::pair<PeerAddress, std::vector<uint8_t>>> answers;
    for (const OutgoingDatagram& datagram : out.sends) {
        EngineMessage decoded;
        if (!decodeMessage(datagram.bytes.data(), datagram.bytes.size(), decoded) ||
            decoded.type != kMsgIntroducePeer || decoded.address != kServerAt.address ||
            (ntohs(datagram.to.port) & 1) == 0)
            continue;
        OpeningBlock block;
        block.peerAddress = decoded.address;
        block.peerPort = decoded.port;
        DigestFromHex(decoded.idHex, block.id);
        PeerPacket opening = makeOpenAddress(block);
        answers.emplace_back(datagram.to,
                             std::vector<uint8_t>(opening.data(), opening.data() + opening.size));
    }
    return answers;
}

}  // namespace

// Two servers are given the same datagrams: one decides them one by one, the other a burst at a
// time (records without a time step between them) through a registry that pipelines. Both must
// answer, log, count and register alike.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Release kRelease = MakeRelease();
    static const std::vector<std::vector<uint8_t>> kTemplates = Templates(kRelease);
    ServerLimits limits;
    limits.maxPeers = 8;
    limits.maxPeersPerApp = 6;
    limits.maxLoginsPerSecond = 5;
    limits.peerTimeout = 10;
    // Small budgets and tables, so that a burst runs out of them.
    limits.loginsPerAddress = SourceRate{1, 2};
    limits.loginsPerPrefix = SourceRate{2, 4};
    limits.challengesPerPrefix = SourceRate{2, 3};
    limits.maxSources = 3;
    limits.routes.maxShown = 5;
    limits.routes.maxWaiting = 3;
    auto singleRegistry = std::make_unique<PipelinedMemory>(limits, 1, false);
    auto burstRegistry = std::make_unique<PipelinedMemory>(limits, 1, true);
    PipelinedMemory* registries[] = {singleRegistry.get(), burstRegistry.get()};
    UpdateServer single({kRelease}, limits, std::move(singleRegistry));
    UpdateServer together({kRelease}, limits, std::move(burstRegistry));
    int64_t now = 1'800'000'000;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<ReceivedDatagram> burst;
    auto deliver = [&] {
        for (std::size_t i = 0; i < burst.size(); ++i) {
            burst[i].data = packets[i].data();
            burst[i].length = packets[i].size();
        }
        ServerOutput one;
        for (const ReceivedDatagram& d : burst)
            single.onDatagram(d.port, d.sender, d.data, d.length, now, kServerAt, one);
        ServerOutput all;
        together.onBurst(burst, now, all);
        if (Canonical(one) != Canonical(all) ||
            CounterValues(single.counters()) != CounterValues(together.counters()))
            __builtin_trap();
        burst.clear();
        packets.clear();
        // Each server's introductions of itself are answered with its own identifiers.
        ServerOutput again[2];
        UpdateServer* servers[] = {&single, &together};
        const ServerOutput* outs[] = {&one, &all};
        for (int side = 0; side < 2; ++side) {
            for (const auto& [to, answer] : Openings(*outs[side])) {
                servers[side]->onDatagram(ServerPort::Main, to, answer.data(), answer.size(), now,
                                          kServerAt, again[side]);
            }
        }
        if (Canonical(again[0]) != Canonical(again[1]) ||
            CounterValues(single.counters()) != CounterValues(together.counters()) ||
            single.peerCount() != together.peerCount() || single.peerCount() > limits.maxPeers)
            __builtin_trap();
    };
    std::size_t pos = 0;
    while (pos + 2 <= size) {
        const uint8_t control = data[pos];
        const std::size_t length = std::min<std::size_t>(data[pos + 1], size - pos - 2);
        const uint8_t* bytes = data + pos + 2;
        pos += 2 + length;
        const int64_t step = (control >> 2) & 0x07;
        const uint8_t mode = control >> 5;
        // Port 3 of a raw record: the registry loses every peer (a store restarted empty).
        const bool lost = mode == 0 && (control & 0x03) == 3;
        if ((step != 0 || lost) && !burst.empty())
            deliver();
        now += step;
        if (lost) {
            for (PipelinedMemory* registry : registries)
                registry->lose();
            continue;
        }
        const auto port = static_cast<ServerPort>(control & 0x03);
        // Eight senders, so that registered peers meet each other.
        const PeerAddress sender{htonl(0x7F000001 + (control & 0x07)),
                                 htons(static_cast<uint16_t>(40000 + (length & 0x03)))};
        if (mode == 0) {
            packets.emplace_back(bytes, bytes + length);
            burst.push_back(ReceivedDatagram{port, sender, nullptr, 0, kServerAt});
            continue;
        }
        std::vector<uint8_t> packet = kTemplates[mode % kTemplates.size()];
        // Overlay from the end of the header, keeping type and length intact mostly.
        for (std::size_t i = 0; i < length && 5 + i < packet.size(); ++i)
            packet[5 + i] ^= bytes[i];
        if (mode == 7 && length > 0)
            packet.resize(packet.size() - std::min<std::size_t>(bytes[0], packet.size()));
        packets.push_back(std::move(packet));
        burst.push_back(ReceivedDatagram{mode == 6 ? ServerPort::Probe1 : ServerPort::Main, sender,
                                         nullptr, 0, kServerAt});
    }
    if (!burst.empty())
        deliver();
    return 0;
}
