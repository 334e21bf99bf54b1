// A stand-in for the worker around PeerSessions: a clock the test moves, the sends and posts
// recorded instead of carried out, a real FileStore in a temporary folder, and an in-memory
// network that carries datagrams between several such workers. No sockets, no threads, no
// waiting: everything runs on the test's thread.
#pragma once

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/src/peer/PeerSession.h"
#include "engine/src/protocol/InternalMessages.h"
#include "engine/src/runtime/Datagram.h"
#include "engine/src/session/ServerSession.h"
#include "engine/src/store/FileStore.h"
#include "engine/src/store/Sha1.h"
#include "tests/support/TempDir.h"

namespace nexlo::test {

// A temporary folder whose name says the peer tests made it.
struct PeerTempDir : zelvo::test::TempDir {
    PeerTempDir() : zelvo::test::TempDir("nexlo-peer") {}
};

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

class FakeWorkerServices final : public WorkerServices {
public:
    explicit FakeWorkerServices(uint32_t address = Ipv4("10.0.0.1"), uint16_t port = Port(4000))
        : m_local{address, port} {
        m_store.setProgramFolder(m_dir.Path());
        m_store.setDataFolder(m_dir.Path() + "/");
    }

    int64_t nowSeconds() const override { return now; }
    void send(uint32_t address, uint16_t port, const uint8_t* data, std::size_t length) override {
        sent.push_back(SentPacket{address, port, std::vector<uint8_t>(data, data + length), false});
    }
    void sendNow(uint32_t address, uint16_t port, const uint8_t* data,
                 std::size_t length) override {
        sent.push_back(SentPacket{address, port, std::vector<uint8_t>(data, data + length), true});
    }
    std::size_t pieceAllowance() override { return allowance; }
    bool postToWorker(uint32_t number, uintptr_t wParam, intptr_t lParam) override {
        if (failPosts)
            return false;
        posts.push_back(ThreadMessage{number, wParam, lParam});
        return true;
    }
    FileStore& fileStore() override { return m_store; }
    EngineState& sharedState() override { return m_state; }
    PeerAddress localAddress() const override { return m_local; }
    void scheduleLogin(int32_t delaySeconds) override { logins.push_back(delaySeconds); }

    // Hands every posted message to `sessions` (in posting order, including those posted while
    // handling), as the worker's queue would; at most `limit` of them.
    std::size_t deliverPosts(PeerTransfer& sessions, std::size_t limit = 1'000'000) {
        std::size_t handled = 0;
        while (!posts.empty() && handled < limit) {
            ThreadMessage message = posts.front();
            posts.pop_front();
            sessions.onMessage(message);
            ++handled;
        }
        return handled;
    }
    // Frees what is still queued (key blocks of 2035).
    void dropPosts() {
        for (const ThreadMessage& message : posts) {
            if (message.number == kMsgRemoveSession)
                FreeSessionKeyBlock(message.lParam);
        }
        posts.clear();
    }
    ~FakeWorkerServices() override { dropPosts(); }

    // Makes `contents` the local file of `kind` with `version`, through a verified install.
    bool installLocalFile(uint8_t kind, const std::vector<uint8_t>& contents,
                          const std::string& version) {
        DownloadOffer offer;
        offer.kind = kind;
        offer.version = version;
        offer.size = static_cast<int32_t>(contents.size());
        offer.digestHex = DigestHex(Sha1(contents.data(), contents.size()));
        if (m_store.prepareDownload(offer) != kStoreOk)
            return false;
        FileResource* download = m_store.download(kind);
        for (int32_t i = 0; i < download->pieceCount(); ++i) {
            uint8_t piece[512] = {};
            std::size_t at = static_cast<std::size_t>(i) * 512;
            std::memcpy(piece, contents.data() + at,
                        std::min<std::size_t>(512, contents.size() - at));
            download->writePiece(i / 64, i % 64, piece);
        }
        uint8_t flags = static_cast<uint8_t>(1u << kind);
        return m_store.installCompletedDownload(flags) == kStoreOk;
    }
    // Prepares a download of `contents` (as an offer would) and returns its resource.
    FileResource* prepareDownloadOf(uint8_t kind, const std::vector<uint8_t>& contents,
                                    const std::string& version) {
        DownloadOffer offer;
        offer.kind = kind;
        offer.version = version;
        offer.size = static_cast<int32_t>(contents.size());
        offer.digestHex = DigestHex(Sha1(contents.data(), contents.size()));
        if (m_store.prepareDownload(offer) != kStoreOk)
            return nullptr;
        m_state.downloadFlags |= static_cast<uint8_t>(1u << kind);
        return m_store.download(kind);
    }

    int64_t now = 1'700'000'000;
    std::vector<SentPacket> sent;
    std::deque<ThreadMessage> posts;
    std::vector<int32_t> logins;
    bool failPosts = false;
    std::size_t allowance = 1;  // piece datagrams per 2037

private:
    PeerTempDir m_dir;
    PeerAddress m_local;
    FileStore m_store;
    EngineState m_state;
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
        std::unique_ptr<PeerSessions> sessions;
        PeerAddress address;
    };

    Node& add(const char* address, uint16_t port) {
        auto node = std::make_unique<Node>();
        node->address = PeerAddress{Ipv4(address), Port(port)};
        node->services =
            std::make_unique<FakeWorkerServices>(node->address.address, node->address.port);
        node->services->now = m_now;
        node->sessions = std::make_unique<PeerSessions>(*node->services);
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

}  // namespace nexlo::test
