// The hand-off between the worker and the peer transfer sessions: the worker passes every peer
// datagram, every tick and the session messages (2035, 2036, 2037, 2039) to a PeerTransfer, and
// the server session's offers become createDownloads() calls. Until a real implementation is
// installed with UpdateEngine::setPeerTransferFactory, the engine runs with NullPeerTransfer,
// which holds no sessions and refuses downloads (so an offer is abandoned and retried later).
//
// Thread: WorkerThread alone, for both interfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/src/runtime/Datagram.h"
#include "engine/src/runtime/MessageQueue.h"
#include "engine/src/wire/EngineMessage.h"

namespace nexlo {

class FileResource;
class FileStore;
struct EngineState;

// What the worker offers the peer sessions.
class WorkerServices {
public:
    virtual ~WorkerServices() = default;
    virtual int64_t nowSeconds() const = 0;
    // Queued to the worker as 2024 with lParam 1, so sends keep their order.
    virtual void send(uint32_t address, uint16_t port, const uint8_t* data, std::size_t length) = 0;
    // Sent at once, with whatever else the current message sends, in one batch: piece data of
    // 2037 and the "G" echo.
    virtual void sendNow(uint32_t address, uint16_t port, const uint8_t* data,
                         std::size_t length) = 0;
    // How many piece datagrams the upload pace lets one 2037 send now (at least 1 whenever the
    // worker hands a 2037 over).
    virtual std::size_t pieceAllowance() = 0;
    // Posts to the worker's own queue; false when the post failed (the parameter stays with the
    // caller).
    virtual bool postToWorker(uint32_t number, uintptr_t wParam, intptr_t lParam) = 0;
    virtual FileStore& fileStore() = 0;
    virtual EngineState& sharedState() = 0;
    // This engine's local address and bound port (network order), for handshake blocks.
    virtual PeerAddress localAddress() const = 0;
    // Schedules a login after `delaySeconds` (a finished or abandoned download).
    virtual void scheduleLogin(int32_t delaySeconds) = 0;
};

class PeerTransfer {
public:
    virtual ~PeerTransfer() = default;
    // A datagram from any address but the server's; the datagram stays owned by the worker.
    virtual void onDatagram(const Datagram& datagram) = 0;
    // Every tick, after the server session.
    virtual void onTick() = 0;
    // 2035 (frees the key block), 2036, 2037, 2039.
    virtual void onMessage(const ThreadMessage& message) = 0;
    // An offer's download of `resource` from `count` listed peers (1 to 5). False when no
    // session could be created; the worker then abandons the download.
    virtual bool createDownloads(FileResource& resource, const PeerAddress* peers,
                                 std::size_t count) = 0;
    // Whether a session exists with this peer address and port (network order).
    virtual bool hasSessionWith(uint32_t address, uint16_t port) const = 0;
    // Engine stop: every session is discarded.
    virtual void clear() = 0;
};

using PeerTransferFactory = std::function<std::unique_ptr<PeerTransfer>(WorkerServices&)>;

class NullPeerTransfer final : public PeerTransfer {
public:
    void onDatagram(const Datagram&) override {}
    void onTick() override {}
    void onMessage(const ThreadMessage& message) override;
    bool createDownloads(FileResource&, const PeerAddress*, std::size_t) override { return false; }
    bool hasSessionWith(uint32_t, uint16_t) const override { return false; }
    void clear() override {}
};

// Session key blocks of 2035 are allocated with new uint8_t[kSessionKeyBlockSize] and freed by
// whoever holds them last with this.
void FreeSessionKeyBlock(intptr_t block);

}  // namespace nexlo
