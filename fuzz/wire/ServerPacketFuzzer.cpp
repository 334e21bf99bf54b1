// decodeMessage on arbitrary datagrams. Besides never reading out of bounds, a packet it accepts
// must have a stable written form: decoding what encodeMessage wrote gives the same packet again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/src/wire/EngineMessage.h"
#include "engine/src/wire/SwarmPacket.h"

namespace {

// Most inputs get a correct length field, so that the layouts behind the header are reached.
void withLengthFixed(std::vector<uint8_t>& packet) {
    if (packet.size() < 5)
        return;
    const auto n = static_cast<uint32_t>(packet.size());
    packet[1] = static_cast<uint8_t>(n >> 24);
    packet[2] = static_cast<uint8_t>(n >> 16);
    packet[3] = static_cast<uint8_t>(n >> 8);
    packet[4] = static_cast<uint8_t>(n);
}

void check(const uint8_t* data, std::size_t size) {
    nexlo::EngineMessage m;
    const bool complete = nexlo::decodeMessage(data, size, m);
    if (m.peerCount > nexlo::kMaxOfferPeers)
        std::abort();
    for (const char* text : {m.systemText, m.appVersion, m.iniVersion}) {
        if (std::strlen(text) > nexlo::kMaxTextLength)
            std::abort();
    }

    std::vector<uint8_t> first(nexlo::kEncodeCapacity);
    first.resize(nexlo::encodeMessage(m, first.data(), first.size()));
    if (!complete || first.empty())
        return;

    nexlo::EngineMessage again;
    if (!nexlo::decodeMessage(first.data(), first.size(), again))
        std::abort();
    std::vector<uint8_t> second(nexlo::kEncodeCapacity);
    second.resize(nexlo::encodeMessage(again, second.data(), second.size()));
    if (second != first)
        std::abort();
}

// The swarm extension's packets: what a decoder accepts, encoded again, gives the same bytes.
void checkSwarm(const uint8_t* data, std::size_t size) {
    const std::vector<uint8_t> packet(data, data + size);
    nexlo::SwarmRequest request;
    if (nexlo::decodeSwarmRequest(data, size, request) &&
        nexlo::encodeSwarmRequest(request) != packet)
        std::abort();
    nexlo::SwarmPeers peers;
    if (nexlo::decodeSwarmPeers(data, size, peers) &&
        (peers.peers.size() > nexlo::kMaxSwarmPeers || nexlo::encodeSwarmPeers(peers) != packet))
        std::abort();
    nexlo::PartDigests digests;
    if (nexlo::decodePartDigests(data, size, digests) &&
        (digests.digests.size() > nexlo::kMaxDigestsPerPacket ||
         nexlo::encodePartDigests(digests) != packet))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check(data, size);
    std::vector<uint8_t> fixed(data, data + size);
    withLengthFixed(fixed);
    check(fixed.data(), fixed.size());
    checkSwarm(data, size);
    checkSwarm(fixed.data(), fixed.size());
    return 0;
}
