// The engine's conversation with the update server: address probing, login, replies, keep-alives,
// status reports, leaving, scheduled tasks and the address-opening requests that follow a peer
// introduction.
//
// Thread: WorkerThread alone (asserted in debug builds; the owner is whichever thread last called
// start()). The session never touches a socket or a queue: every call takes the current time and
// what it needs to know of the engine in a SessionContext and appends what is to be sent, posted
// and started to a SessionOutput, which the worker carries out.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "engine/src/protocol/RetryTimer.h"
#include "engine/src/store/UpConfigRecord.h"
#include "engine/src/wire/EngineMessage.h"
#include "engine/src/wire/PeerPacket.h"
#include "engine/src/wire/SwarmPacket.h"

namespace nexlo {

// The serving phase, which the session starts; TimerThread reads it and ends it at its deadline.
struct ServingPhase {
    std::atomic<uint32_t> serving{0};
    std::atomic<int64_t> servingDeadline{0};  // seconds since the epoch
};

// Session states.
enum class ServerState : int32_t {
    ReadyToLogin = 1,
    ProbingPort1 = 9,
    ProbingPort2 = 10,
    AwaitingLoginReply = 11,
    AwaitingStatusAck = 12,
    AwaitingLeaveAck = 13,
    Idle = 15,
    GivenUp = 17,
};

// A piece of work the session runs from its idle (or given-up) state once due.
struct ScheduledTask {
    static constexpr int32_t kLogin = 0;
    static constexpr int32_t kStatusReport = 2;  // the status code is the low byte of dataLength
    static constexpr int32_t kLeave = 3;

    int32_t type = kLogin;
    int32_t delay = 0;    // seconds
    int64_t created = 0;  // seconds since the epoch
    int32_t dataLength = 0;
    std::vector<uint8_t> data;
};

// One introduced peer to whose address "F" packets are sent, so that its NAT lets it reach us.
// The block is the 100-byte opening block of the "F" packet; its times are seconds.
struct HolePunchRequest {
    OpeningBlock block;
};

// Address openings kept at once. A peer introduced again refreshes its request instead of adding
// one, so only introductions of this many different peers within ten seconds reach the bound;
// beyond it new introductions are dropped (their downloads still greet the holder directly).
inline constexpr std::size_t kMaxAddressOpenings = 64;

struct OutgoingDatagram {
    uint32_t address = 0;  // network order
    uint16_t port = 0;     // network order
    std::vector<uint8_t> bytes;
};

// A message the worker posts to its own queue (2038 with an EngineMessage, 2042 with a code).
struct WorkerPost {
    uint32_t number = 0;
    uintptr_t wParam = 0;
    std::unique_ptr<EngineMessage> message;
};

// An offer whose file of `kind` is to be downloaded.
struct DownloadStart {
    uint8_t kind = 0;
    std::unique_ptr<EngineMessage> offer;
};

// What one call asks the worker to do, in this order: sends, posts, notifications, download.
struct SessionOutput {
    std::vector<OutgoingDatagram> sends;
    std::vector<WorkerPost> posts;
    std::vector<uintptr_t> notifications;  // host notification codes (lParam 0)
    std::optional<DownloadStart> download;
    // The swarm extension's answers (swarm peers, part digests), for the peer sessions.
    std::vector<SwarmPeers> swarmPeers;
    std::vector<PartDigests> partDigests;
};

struct SessionContext {
    int64_t now = 0;  // seconds since the epoch
    const UpConfigRecord& record;
    ServingPhase& serving;
    int64_t supportTime = 0;   // seconds the serving phase lasts
    bool downloading = false;  // a download runs: offers are ignored
};

class ServerSession {
public:
    struct Config {
        uint32_t localAddress = 0;  // network order, only reported
        uint16_t localPort = 0;     // network order
        uint32_t serverAddress = 0;
        uint16_t serverPort = 0;
        uint16_t probePort1 = 0;
        uint16_t probePort2 = 0;
        uint16_t keepAlive = 0;  // seconds
    };

    ServerSession();

    // Clears the registered flag and starts probing; tasks and other flags keep their values.
    void start(const Config& config, int64_t now);
    // Every datagram from the server's address (whatever its port).
    void onServerPacket(const uint8_t* packet, std::size_t length, uint16_t senderPort,
                        const SessionContext& context, SessionOutput& out);
    // Every tick, after the address-opening requests.
    void onTick(const SessionContext& context, SessionOutput& out);
    // 2038 code 11.
    void onLoginReply(std::unique_ptr<EngineMessage> reply, const SessionContext& context,
                      SessionOutput& out);
    // 2038 code 12.
    void onPeerIntroduction(std::unique_ptr<EngineMessage> introduction,
                            const SessionContext& context);
    // Every tick, before onTick. `hasSessionWith(address, port)` tells whether a peer session
    // exists with that address and port (network order).
    template <typename HasSession>
    void tickAddressOpenings(int64_t now, HasSession&& hasSessionWith, SessionOutput& out);
    // 2041: the serving phase ended; keep-alives return to their plain form and a leave follows.
    void onServingEnded(int64_t now);
    // 2042.
    void scheduleStatusReport(int code, int64_t now);
    void schedule(int32_t type, int32_t delay, const uint8_t* data, int32_t length, int64_t now);
    // Worker stop.
    void clearAddressOpenings() { m_openings.clear(); }

    // The leave packet (134), also sent by TimerThread at shutdown.
    static std::vector<uint8_t> buildLeave(const AppId& appId, uint32_t localAddress,
                                           uint16_t localPort, uint32_t random);
    static std::vector<uint8_t> buildStatusReport(const AppId& appId, uint32_t localAddress,
                                                  uint16_t localPort, uint8_t status,
                                                  uint8_t natType);

    ServerState state() const { return m_state; }
    int32_t retries() const { return m_retry.retries; }
    bool registered() const { return m_registered; }
    bool servingReport() const { return m_servingReport; }
    uint8_t natType() const { return m_natType; }
    uint8_t statusChar() const { return m_statusChar; }
    PeerAddress firstMapping() const { return m_firstMapping; }
    PeerAddress secondMapping() const { return m_secondMapping; }
    // This engine's public address as the server last reported it.
    PeerAddress publicAddress() const { return m_publicAddress; }
    int64_t lastSend() const { return m_lastSend; }
    const Config& config() const { return m_config; }
    const std::deque<ScheduledTask>& tasks() const { return m_tasks; }
    const std::deque<HolePunchRequest>& addressOpenings() const { return m_openings; }

private:
    void checkThread();
    void enter(ServerState state, int64_t now);
    void sendToServer(std::vector<uint8_t> bytes, uint16_t port, int64_t now, SessionOutput& out);
    void sendProbe(uint16_t port, int64_t now, SessionOutput& out);
    void sendLogin(const SessionContext& context, SessionOutput& out);
    void sendStatusReport(int code, const SessionContext& context, SessionOutput& out);
    void sendLeave(const SessionContext& context, SessionOutput& out);
    void enterServing(const SessionContext& context, SessionOutput& out);
    void runStateAction(const SessionContext& context, SessionOutput& out);
    void runDueTask(const SessionContext& context, SessionOutput& out);
    bool moreThanFiveSeconds(int64_t now) const { return m_retry.quietFor(now, 5); }
    uint32_t random32() { return static_cast<uint32_t>(m_random()); }

    std::thread::id m_owner;
    Config m_config;
    ServerState m_state = ServerState::ProbingPort1;
    bool m_started = false;  // ticks and packets do nothing before the first start
    RetryTimer m_retry;
    bool m_registered = false;
    bool m_servingReport = false;
    int64_t m_lastSend = 0;
    PeerAddress m_firstMapping;
    PeerAddress m_secondMapping;
    PeerAddress m_publicAddress;
    uint8_t m_natType = 0;
    uint8_t m_statusChar = '3';
    std::unique_ptr<EngineMessage> m_login = std::make_unique<EngineMessage>();
    std::deque<ScheduledTask> m_tasks;
    std::deque<HolePunchRequest> m_openings;
    std::mt19937 m_random;
};

template <typename HasSession>
void ServerSession::tickAddressOpenings(int64_t now, HasSession&& hasSessionWith,
                                        SessionOutput& out) {
    checkThread();
    for (auto it = m_openings.begin(); it != m_openings.end();) {
        OpeningBlock& block = it->block;
        // Every ended request goes in the same pass, so requests behind one that ended still
        // open their addresses on time however often introductions arrive.
        if (now >= static_cast<int64_t>(block.expiryTime) ||
            hasSessionWith(block.publicAddress, block.publicPort)) {
            it = m_openings.erase(it);
            continue;
        }
        if (now - static_cast<int64_t>(block.lastSendTime) >= 3) {
            block.lastSendTime = static_cast<uint32_t>(now);
            PeerPacket packet = makeOpenAddress(block);
            out.sends.push_back(
                OutgoingDatagram{block.peerAddress, block.peerPort,
                                 std::vector<uint8_t>(packet.data(), packet.data() + packet.size)});
        }
        ++it;
    }
}

}  // namespace nexlo
