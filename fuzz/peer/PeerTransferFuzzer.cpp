// Feeds arbitrary datagrams, ticks and worker messages to the peer sessions of an engine that
// serves a small file and downloads another, on a fake worker. Besides the sanitizers' checks,
// every session's range stays inside its file and every piece sent carries the file's own bytes.
//
// Input: one setup byte (bit 0 serving, bit 1 downloading, bits 2..3 listed peers - 1), then
// operations: 0 = a datagram (peer byte, 16-bit little-endian length, that many bytes),
// 1 = a tick after (byte % 8) seconds, 2 = handle every posted message, 3 = handle one,
// 4 = the download's part digests from the server, 5 = swarm peers (a byte: which of the peers).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/tests/peer/PeerTestSupport.h"

namespace {

using namespace nexlo;
using namespace nexlo::test;

constexpr int32_t kServedSize = 3000;     // 6 pieces
constexpr int32_t kDownloadSize = 70000;  // 3 chunks, 137 pieces

const PeerAddress kPeers[4] = {{Ipv4("10.0.1.1"), Port(5001)},
                               {Ipv4("10.0.1.2"), Port(5002)},
                               {Ipv4("10.0.1.3"), Port(5003)},
                               {Ipv4("203.0.113.9"), Port(40000)}};

void check(bool condition) {
    if (!condition)
        std::abort();
}

void checkSessions(const PeerSessions& sessions) {
    for (const PeerSession* s : sessions.inKeyOrder()) {
        const int64_t total = s->resource != nullptr ? s->resource->pieceCount() : 0;
        if (s->resource == nullptr)
            continue;
        check(s->first >= 0 && s->count >= 0 && s->rangeEnd() <= total);
        if (s->role == PeerRole::Downloading) {
            check(s->pieceMap.size() == static_cast<std::size_t>(s->count));
            check(s->low >= s->first && s->low <= s->rangeEnd());
            check(s->received >= 0 && s->received <= s->count);
        } else if (s->role == PeerRole::Uploading) {
            check(s->next >= s->first);
        }
    }
}

// Every piece sent is the served file's own, or (to a swarm peer) a verified part of the download:
// the download's own bytes, whatever the fuzzer delivered.
void checkSent(FakeWorkerServices& services, const std::vector<uint8_t>& served,
               const std::vector<uint8_t>& wanted) {
    for (const SentPacket& p : services.sent) {
        PieceData piece;
        if (!readPieceData(p.bytes.data(), p.bytes.size(), piece))
            continue;
        const std::vector<uint8_t>& file = p.bytes[1] == kKindApplication ? served : wanted;
        check(p.bytes[1] == kKindApplication || p.bytes[1] == kKindConfiguration);
        const int64_t number = int64_t{piece.chunk} * 64 + piece.piece;
        check(piece.piece >= 0 && piece.piece < 64 && number >= 0 &&
              number < FileResource::piecesFor(static_cast<int32_t>(file.size())));
        const std::size_t at = static_cast<std::size_t>(number) * 512;
        const std::size_t n = std::min<std::size_t>(512, file.size() - at);
        check(std::memcmp(piece.data, file.data() + at, n) == 0);
    }
    services.sent.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const uint8_t* at = data;
    const uint8_t* end = data + size;
    const uint8_t setup = *at++;

    FakeWorkerServices services;
    DrivenSessions sessions(services);
    static const std::vector<uint8_t> served = PatternFile(kServedSize, 11);
    static const std::vector<uint8_t> wanted = PatternFile(kDownloadSize, 12);
    if (setup & 1) {
        if (!services.installLocalFile(kKindApplication, served, "1.0"))
            std::abort();
        services.serving = true;
    }
    if (setup & 2) {
        FileResource* file = services.prepareDownloadOf(kKindConfiguration, wanted, "2.0");
        const std::size_t listed = 1 + ((setup >> 2) & 3);
        check(file != nullptr && sessions.createDownloads(*file, kPeers, listed));
    }

    while (at < end) {
        const uint8_t op = *at++ % 6;
        if (op == 0) {
            if (end - at < 3)
                break;
            const PeerAddress& from = kPeers[*at++ % 4];
            std::size_t length = at[0] | std::size_t{at[1]} << 8;
            at += 2;
            length = std::min<std::size_t>(length, static_cast<std::size_t>(end - at));
            std::vector<uint8_t> bytes(at, at + length);
            at += length;
            DatagramPtr datagram = MakeDatagram(from.address, from.port, bytes);
            if (datagram)
                sessions.onDatagram(*datagram);
        } else if (op == 1) {
            if (at < end)
                services.now += *at++ % 8;
            sessions.onTick();
        } else if (op == 2) {
            services.deliverPosts(sessions, 100'000);
        } else if (op == 3) {
            services.deliverPosts(sessions, 1);
        } else if (op == 4) {
            PartDigests digests;
            digests.kind = kKindConfiguration;
            digests.fileSize = kDownloadSize;
            for (std::size_t p = 0; p < wanted.size(); p += FileResource::kChunkSize)
                digests.digests.push_back(
                    Sha1(wanted.data() + p,
                         std::min<std::size_t>(FileResource::kChunkSize, wanted.size() - p)));
            sessions.onPartDigests(digests);
        } else if (at < end) {
            SwarmPeers peers;
            peers.kind = kKindConfiguration;
            const uint8_t which = *at++;
            for (int i = 0; i < 4; ++i) {
                if (which & (1 << i))
                    peers.peers.push_back(SwarmPeer{kPeers[i], 0});
            }
            sessions.onSwarmPeers(peers);
        }
        checkSessions(sessions);
        checkSent(services, served, wanted);
    }
    services.deliverPosts(sessions, 100'000);
    checkSessions(sessions);
    checkSent(services, served, wanted);
    sessions.clear();
    return 0;
}
