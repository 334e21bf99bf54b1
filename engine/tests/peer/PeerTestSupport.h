// A stand-in for the worker around PeerSessions: a clock the test moves, the sends and posts the
// sessions decide recorded instead of carried out, files held in memory, the installs and lost
// downloads the sessions decide carried out on them as the worker would, and an in-memory
// network that carries datagrams between several such workers. No disk, no sockets, no threads,
// no waiting: everything runs on the test's thread.
#pragma once

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/src/peer/PeerSession.h"
#include "engine/src/protocol/InternalMessages.h"
#include "engine/src/runtime/Datagram.h"
#include "engine/src/store/FileResource.h"
#include "engine/src/store/Sha1.h"

namespace nexlo::test {

inline uint32_t Ipv4(const char* text) {
    return ::inet_addr(text);
}
inline uint16_t Port(uint16_t host) {
    return htons(host);
}

struct SentPacket {
    uint32_t address = 0;
    uint16_t port = 0;
    std::vector<uint8_t> bytes;
    bool immediate = false;  // sendNow (piece data of 2037, the "G" echo)
    uint8_t command() const { return bytes.empty() ? 0xFF : bytes[0]; }
};

// `contents` held in memory as a file of `kind` with `version`, its digest the contents' own.
inline std::unique_ptr<FileResource> FileHolding(uint8_t kind, const std::vector<uint8_t>& contents,
                                                 const std::string& version) {
    auto file = std::make_unique<FileResource>();
    if (!file->allocate(static_cast<int32_t>(contents.size())) || !file->setKind(kind))
        return nullptr;
    for (int32_t i = 0; i < file->pieceCount(); ++i) {
        uint8_t piece[FileResource::kPieceSize] = {};
        const std::size_t at = static_cast<std::size_t>(i) * FileResource::kPieceSize;
        std::memcpy(piece, contents.data() + at,
                    std::min<std::size_t>(FileResource::kPieceSize, contents.size() - at));
        file->writePiece(i / FileResource::kPiecesPerChunk, i % FileResource::kPiecesPerChunk,
                         piece);
    }
    file->digest = Sha1(contents.data(), contents.size());
    file->version = version;
    return file;
}

class FakeWorkerServices {
public:
    explicit FakeWorkerServices(uint32_t address = Ipv4("10.0.0.1"), uint16_t port = Port(4000))
        : m_local{address, port} {}

    PeerAddress localAddress() const { return m_local; }
    FileResource* localFile(uint8_t kind) const { return m_localFiles[kind & 1].get(); }
    FileResource* download(uint8_t kind) const { return m_downloads[kind & 1].get(); }

    // What the worker tells the sessions; a 2037 also learns the pace's allowance.
    PeerContext context(bool sendNext = false) {
        return PeerContext{now,     {localFile(0), localFile(1)}, serving, {},
                           m_local, sendNext ? allowance : 0};
    }
    // Records what the sessions decided, as the worker would carry it out: sends in `sent`,
    // posts in `posts` (a refused one reported back), installs in `installs` (a verified
    // download becomes the local file, one that fails verification is dropped), lost downloads
    // in `lost` (dropped).
    void carryOut(PeerOutput& out, PeerTransfer& sessions) {
        for (uint8_t kind : out.installs) {
            installs.push_back(kind);
            std::unique_ptr<FileResource> file = std::move(m_downloads[kind & 1]);
            std::span<const uint8_t> contents =
                file ? file->contents() : std::span<const uint8_t>{};
            if (file && Sha1(contents.data(), contents.size()) == file->digest) {
                std::unique_ptr<FileResource> previous =
                    std::exchange(m_localFiles[kind & 1], std::move(file));
                sessions.releaseFile(previous.get(), context());
            } else if (file) {
                sessions.releaseFile(file.get(), context());
            }
        }
        for (uint8_t kind : out.lostDownloads) {
            lost.push_back(kind);
            m_downloads[kind & 1].reset();
        }
        auto record = [&](const OutgoingBatch& batch, bool immediate) {
            for (std::size_t i = 0; i < batch.size(); ++i) {
                const OutgoingDatagramView d = batch.at(i);
                sent.push_back(SentPacket{
                    d.address, d.port, std::vector<uint8_t>(d.data, d.data + d.length), immediate});
            }
        };
        record(out.sends, false);
        record(out.sendsNow, true);
        swarmRequests.insert(swarmRequests.end(), out.swarmRequests.begin(),
                             out.swarmRequests.end());
        for (ThreadMessage& post : out.posts) {
            if (failPosts)
                sessions.onPostLost(post.number);
            else
                posts.push_back(std::move(post));
        }
        out.clear();
    }

    // Hands every posted message to `sessions` (in posting order, including those posted while
    // handling), as the worker's queue would; at most `limit` of them.
    template <typename Sessions>
    std::size_t deliverPosts(Sessions& sessions, std::size_t limit = 1'000'000) {
        std::size_t handled = 0;
        while (!posts.empty() && handled < limit) {
            ThreadMessage message = std::move(posts.front());
            posts.pop_front();
            sessions.onMessage(message);
            ++handled;
        }
        return handled;
    }
    void dropPosts() { posts.clear(); }

    // Makes `contents` the local file of `kind` with `version`.
    bool installLocalFile(uint8_t kind, const std::vector<uint8_t>& contents,
                          const std::string& version) {
        m_localFiles[kind & 1] = FileHolding(kind, contents, version);
        return m_localFiles[kind & 1] != nullptr;
    }
    // Prepares a download of `contents` (as an offer would) and returns its resource.
    FileResource* prepareDownloadOf(uint8_t kind, const std::vector<uint8_t>& contents,
                                    const std::string& version) {
        auto file = std::make_unique<FileResource>();
        if (!file->allocate(static_cast<int32_t>(contents.size())) || !file->setKind(kind))
            return nullptr;
        file->digest = Sha1(contents.data(), contents.size());
        file->version = version;
        m_downloads[kind & 1] = std::move(file);
        return download(kind);
    }

    int64_t now = 1'700'000'000;
    bool serving = false;
    std::vector<SentPacket> sent;
    std::deque<ThreadMessage> posts;
    std::vector<uint8_t> installs;            // kinds, in the order decided
    std::vector<uint8_t> lost;                // kinds, in the order decided
    std::vector<SwarmRequest> swarmRequests;  // to the server, in the order decided
    bool failPosts = false;
    std::size_t allowance = 1;  // piece datagrams per 2037

private:
    PeerAddress m_local;
    std::unique_ptr<FileResource> m_localFiles[2];
    std::unique_ptr<FileResource> m_downloads[2];
};

// PeerSessions driven by a fake worker: every call is given the worker's context, and what it
// decides is recorded by the worker at once.
class DrivenSessions : public PeerSessions {
public:
    explicit DrivenSessions(FakeWorkerServices& worker) : m_worker(worker) {}
    using PeerSessions::createDownloads;
    using PeerSessions::onDatagram;
    using PeerSessions::onMessage;
    using PeerSessions::onTick;

    void onDatagram(const Datagram& datagram) {
        PeerSessions::onDatagram(datagram, m_worker.context(), m_out);
        m_worker.carryOut(m_out, *this);
    }
    void onTick() {
        PeerSessions::onTick(m_worker.context(), m_out);
        m_worker.carryOut(m_out, *this);
    }
    void onMessage(const ThreadMessage& message) {
        PeerSessions::onMessage(message, m_worker.context(message.number == kMsgSendNext), m_out);
        m_worker.carryOut(m_out, *this);
    }
    bool createDownloads(FileResource& resource, const PeerAddress* peers, std::size_t count) {
        const bool created =
            PeerSessions::createDownloads(resource, peers, count, m_worker.context(), m_out);
        m_worker.carryOut(m_out, *this);
        return created;
    }
    void onSwarmPeers(const SwarmPeers& peers) {
        PeerSessions::onSwarmPeers(peers, m_worker.context(), m_out);
        m_worker.carryOut(m_out, *this);
    }
    void onPartDigests(const PartDigests& digests) {
        PeerSessions::onPartDigests(digests, m_worker.context(), m_out);
        m_worker.carryOut(m_out, *this);
    }

private:
    FakeWorkerServices& m_worker;
    PeerOutput m_out;
};

// Bytes of a file that differ from piece to piece, so a misplaced piece changes the digest.
inline std::vector<uint8_t> PatternFile(std::size_t size, uint32_t seed = 1) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

// A received datagram for PeerSessions::onDatagram.
inline DatagramPtr MakeDatagram(uint32_t address, uint16_t port,
                                const std::vector<uint8_t>& bytes) {
    return DatagramPtr(
        Datagram::create(address, port, bytes.data(), static_cast<int32_t>(bytes.size())));
}
inline DatagramPtr MakeDatagram(uint32_t address, uint16_t port, const PeerPacket& packet) {
    return DatagramPtr(
        Datagram::create(address, port, packet.data(), static_cast<int32_t>(packet.size)));
}

// Several workers on an in-memory network. Every node is one engine's peer side: its services
// and sessions. run() carries posts and datagrams until nothing moves; tick() gives every node
// one timer tick; the clock is shared and moved by the test.
class PeerNetwork {
public:
    struct Node {
        std::unique_ptr<FakeWorkerServices> services;
        std::unique_ptr<DrivenSessions> sessions;
        PeerAddress address;
        bool alive = true;  // a dead node neither sends nor receives
        int budget = 0;     // PacedNetwork: 2037 messages left this millisecond
    };

    Node& add(const char* address, uint16_t port) {
        auto node = std::make_unique<Node>();
        node->address = PeerAddress{Ipv4(address), Port(port)};
        node->services =
            std::make_unique<FakeWorkerServices>(node->address.address, node->address.port);
        node->services->now = m_now;
        node->sessions = std::make_unique<DrivenSessions>(*node->services);
        m_nodes.push_back(std::move(node));
        return *m_nodes.back();
    }

    // Decides whether a datagram from `from` survives; by default every one does.
    std::function<bool(const Node& from, const SentPacket& packet)> keep;
    // Every datagram carried, for the test to count.
    std::size_t carried = 0;

    void setNow(int64_t now) {
        m_now = now;
        for (auto& node : m_nodes)
            node->services->now = now;
    }
    int64_t now() const { return m_now; }

    // Until no node has a post or a datagram left (bounded, so a livelock fails the test).
    bool run(std::size_t limit = 10'000'000) {
        std::size_t steps = 0;
        bool moved = true;
        while (moved) {
            moved = false;
            for (auto& node : m_nodes) {
                if (node->services->deliverPosts(*node->sessions) != 0)
                    moved = true;
                std::vector<SentPacket> out;
                out.swap(node->services->sent);
                for (const SentPacket& packet : out) {
                    moved = true;
                    if (++steps > limit)
                        return false;
                    if (keep && !keep(*node, packet))
                        continue;
                    Node* to = find(packet.address, packet.port);
                    if (to == nullptr)
                        continue;
                    ++carried;
                    DatagramPtr datagram =
                        MakeDatagram(node->address.address, node->address.port, packet.bytes);
                    to->sessions->onDatagram(*datagram);
                }
            }
        }
        return true;
    }

    void tick() {
        for (auto& node : m_nodes)
            node->sessions->onTick();
    }

    // Half a second of protocol time: a tick on every node, then everything it caused; the clock
    // moves one second every second call.
    bool halfSecond() {
        tick();
        bool ok = run();
        if (++m_halves % 2 == 0)
            setNow(m_now + 1);
        return ok;
    }

    Node* find(uint32_t address, uint16_t port) {
        for (auto& node : m_nodes) {
            if (node->address.address == address && node->address.port == port)
                return node.get();
        }
        return nullptr;
    }
    std::vector<std::unique_ptr<Node>>& nodes() { return m_nodes; }

private:
    std::vector<std::unique_ptr<Node>> m_nodes;
    int64_t m_now = 1'700'000'000;
    int m_halves = 0;
};

// Every node of a PeerNetwork paced like an engine at its default pace: in simulated
// milliseconds, each node's worker sends at most one piece per millisecond from its send-ready
// queue (one 2037 a millisecond, one piece each); every other message and every datagram is
// carried at once; ticks come every 500 ms, the clock moves every second.
class PacedNetwork {
public:
    explicit PacedNetwork(PeerNetwork& net) : m_net(net) {}

    // Runs `milliseconds`, or until `done()` holds at a millisecond's end.
    template <typename Done>
    void runFor(int milliseconds, Done&& done) {
        for (int i = 0; i < milliseconds; ++i, ++m_ms) {
            if (m_ms % 500 == 0) {
                m_net.setNow(m_start + m_ms / 1000);
                m_net.tick();
            }
            for (auto& node : m_net.nodes())
                node->budget = 1;
            bool moved = true;
            while (moved) {
                moved = false;
                for (auto& node : m_net.nodes())
                    moved |= deliver(*node);
                for (auto& node : m_net.nodes()) {
                    std::vector<SentPacket> out;
                    out.swap(node->services->sent);
                    for (const SentPacket& packet : out) {
                        moved = true;
                        if (!node->alive)
                            continue;
                        ++sentBy[node.get()];
                        if (packet.command() == kPeerPieceData)
                            ++piecesSentBy[node.get()];
                        PeerNetwork::Node* to = m_net.find(packet.address, packet.port);
                        if (to == nullptr || !to->alive)
                            continue;
                        DatagramPtr datagram =
                            MakeDatagram(node->address.address, node->address.port, packet.bytes);
                        to->sessions->onDatagram(*datagram);
                    }
                }
            }
            if (done())
                return;
        }
    }
    int milliseconds() const { return m_ms; }

    std::map<const PeerNetwork::Node*, std::size_t> sentBy;
    std::map<const PeerNetwork::Node*, std::size_t> piecesSentBy;

private:
    // The node's posts, but 2037 only while its budget of the millisecond lasts.
    bool deliver(PeerNetwork::Node& node) {
        std::deque<ThreadMessage>& posts = node.services->posts;
        bool moved = false;
        std::size_t waiting = posts.size();
        while (waiting-- > 0 && !posts.empty()) {
            ThreadMessage message = std::move(posts.front());
            posts.pop_front();
            if (!node.alive)
                continue;
            if (message.number == kMsgSendNext && node.budget <= 0) {
                posts.push_back(std::move(message));
                continue;
            }
            if (message.number == kMsgSendNext)
                --node.budget;
            node.sessions->onMessage(message);
            moved = true;
        }
        return moved;
    }

    PeerNetwork& m_net;
    int64_t m_start = 1'700'000'000;
    int m_ms = 0;
};

}  // namespace nexlo::test
