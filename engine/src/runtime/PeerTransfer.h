// The hand-off between the worker and the peer transfer sessions: the worker passes every peer
// datagram, every tick and the session messages (2035, 2036, 2037, 2039) to a PeerTransfer, and
// the server session's offers become createDownloads() calls. Until a real implementation is
// installed with UpdateEngine::setPeerTransferFactory, the engine runs with NullPeerTransfer,
// which holds no sessions and refuses downloads (so an offer is abandoned and retried later).
//
// The peer sessions decide and the worker acts, as with the server session: every call takes
// what it needs to know in a PeerContext and appends what is to be sent, posted, installed and
// given up to a PeerOutput, which the worker carries out after the call. Nothing behind this
// interface touches a socket, a queue, the store or the disk.
//
// Thread: WorkerThread alone, for every type here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/src/runtime/Datagram.h"
#include "engine/src/runtime/MessageQueue.h"
#include "engine/src/runtime/UdpSocket.h"
#include "engine/src/wire/EngineMessage.h"
#include "engine/src/wire/SwarmPacket.h"

namespace nexlo {

class FileResource;

// What the worker tells the peer sessions with every call.
struct PeerContext {
    int64_t now = 0;  // seconds of the protocol's clock
    // The local file of each kind (application, configuration) that uploads serve; null: none.
    FileResource* localFiles[2] = {};
    // Only while the engine serves does a peer's hello start an upload.
    bool serving = false;
    // The record's system text, for handshake blocks.
    std::string_view systemText;
    // This engine's local address and bound port (network order), for handshake blocks.
    PeerAddress local;
    // 2037 only: how many piece datagrams the upload pace lets it send now.
    std::size_t pieceAllowance = 0;
    // The record's application identifier, for swarm requests to the server.
    uint8_t appId[kDigestSize] = {};
};

// What one call asks the worker to do, carried out in this order.
struct PeerOutput {
    // Queued to the worker as 2024 with lParam 1, behind what its queue holds, so sends keep
    // their order.
    OutgoingBatch sends;
    // Sent with whatever else the current message sends, in one batch: the piece data of 2037
    // and the "G" echo.
    OutgoingBatch sendsNow;
    // To the worker's own queue (2035, 2036, 2037, 2039). A post that fails is dropped and
    // reported back through PeerTransfer::onPostLost.
    std::vector<ThreadMessage> posts;
    // The kinds of the downloads whose every range is received: to be verified and installed.
    // No session holds the download any more.
    std::vector<uint8_t> installs;
    // The kinds of the downloads whose every session failed: to be discarded and asked for
    // again later. No session holds the download any more.
    std::vector<uint8_t> lostDownloads;
    // Swarm requests to send to the server (an original server ignores them).
    std::vector<SwarmRequest> swarmRequests;

    bool empty() const {
        return sends.empty() && sendsNow.empty() && posts.empty() && installs.empty() &&
               lostDownloads.empty() && swarmRequests.empty();
    }
    void clear() {
        sends.clear();
        sendsNow.clear();
        posts.clear();
        installs.clear();
        lostDownloads.clear();
        swarmRequests.clear();
    }
};

class PeerTransfer {
public:
    virtual ~PeerTransfer() = default;
    // A datagram from any address but the server's; the datagram stays owned by the worker.
    virtual void onDatagram(const Datagram& datagram, const PeerContext& context,
                            PeerOutput& out) = 0;
    // Every tick, after the server session.
    virtual void onTick(const PeerContext& context, PeerOutput& out) = 0;
    // 2035, 2036, 2037, 2039.
    virtual void onMessage(const ThreadMessage& message, const PeerContext& context,
                           PeerOutput& out) = 0;
    // A post of an earlier output that the worker's queue refused.
    virtual void onPostLost(uint32_t /*number*/) {}
    // An offer's download of `resource` from `count` listed peers (1 to 5). False when no
    // session could be created; the worker then abandons the download.
    virtual bool createDownloads(FileResource& resource, const PeerAddress* peers,
                                 std::size_t count, const PeerContext& context,
                                 PeerOutput& out) = 0;
    // The server's answers to swarm requests: more peers of a running download, and its parts'
    // digests.
    virtual void onSwarmPeers(const SwarmPeers& /*peers*/, const PeerContext& /*context*/,
                              PeerOutput& /*out*/) {}
    virtual void onPartDigests(const PartDigests& /*digests*/, const PeerContext& /*context*/,
                               PeerOutput& /*out*/) {}
    // Whether a session exists with this peer address and port (network order).
    virtual bool hasSessionWith(uint32_t address, uint16_t port) const = 0;
    // An install replaced the local file `file`, which is freed, or freed a download that failed
    // its check: uploads of it end. Only the address is compared.
    virtual void releaseFile(const FileResource* file, const PeerContext& context) = 0;
    // Engine stop: every session is discarded.
    virtual void clear() = 0;
};

using PeerTransferFactory = std::function<std::unique_ptr<PeerTransfer>()>;

// Also the base of test doubles that care about one call only.
class NullPeerTransfer : public PeerTransfer {
public:
    void onDatagram(const Datagram&, const PeerContext&, PeerOutput&) override {}
    void onTick(const PeerContext&, PeerOutput&) override {}
    void onMessage(const ThreadMessage&, const PeerContext&, PeerOutput&) override {}
    bool createDownloads(FileResource&, const PeerAddress*, std::size_t, const PeerContext&,
                         PeerOutput&) override {
        return false;
    }
    bool hasSessionWith(uint32_t, uint16_t) const override { return false; }
    void releaseFile(const FileResource*, const PeerContext&) override {}
    void clear() override {}
};

}  // namespace nexlo
