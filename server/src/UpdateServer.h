// The update server's decisions: the answers to probes, logins, status reports and leaves, busy
// replies and the expiry of silent peers, as a function of (registry, datagram, clock) ->
// datagrams to send. No sockets here; UdpService carries the sends out. The registered peers live
// in a PeerRegistry: this process's memory, or a store shared with other server processes.
//
// Thread: the service's one thread (the one that constructed it) alone; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/src/wire/EngineMessage.h"
#include "server/src/PeerRegistry.h"
#include "server/src/ReleaseCatalogue.h"
#include "server/src/ReturnRoutes.h"
#include "server/src/SourceBudget.h"
#include "server/src/SwarmTable.h"

namespace nexlo::server {

// The server's three UDP ports.
enum class ServerPort : uint8_t { Main = 0, Probe1 = 1, Probe2 = 2 };

struct ServerLimits : RegistryLimits {
    uint32_t busyDelay = 30;  // seconds an engine waits after a busy reply
    // Each source's share of the registry's logins: a flood from a few sources spends theirs.
    SourceRate loginsPerAddress{20, 40};
    SourceRate loginsPerPrefix{50, 100};
    // Introductions of the server itself sent to one /24 network, so that forged senders cannot
    // turn the server on a network.
    SourceRate challengesPerPrefix{100, 200};
    std::size_t maxSources = 65536;  // sources whose budgets are kept
    ReturnRouteLimits routes;
};

struct OutgoingDatagram {
    ServerPort from = ServerPort::Main;  // the socket that sends it
    PeerAddress to;                      // network order
    std::vector<uint8_t> bytes;
};

// What one call asks the service to do: send these datagrams in order, log these lines (only
// when asked for) and these notices (always: the registry going down or coming back).
struct ServerOutput {
    std::vector<OutgoingDatagram> sends;
    std::vector<std::string> log;
    std::vector<std::string> notices;
    // False when nobody reads `log`: its lines cost more to build than the answers they describe.
    bool logging = true;
};

// One datagram of a receive burst, as onDatagram takes it.
struct ReceivedDatagram {
    ServerPort port = ServerPort::Main;
    PeerAddress sender;  // network order
    const uint8_t* data = nullptr;
    std::size_t length = 0;
    PeerAddress reached;
};

// What the server has done since it started, for the operators' metrics.
struct ServerCounters {
    uint64_t logins = 0;  // logins answered with an offer or "nothing to update"
    uint64_t offers = 0;
    uint64_t introductions = 0;
    uint64_t busyReplies[kAdmissionCount] = {};  // by Admission (Admitted unused)
    uint64_t ignored = 0;       // malformed, misdirected or of an unknown application
    uint64_t swarmAnswers = 0;  // swarm peers sent to downloaders that take part in a swarm
    uint64_t challenges = 0;    // introductions of the server itself to a sender not yet shown
    uint64_t shown = 0;         // senders that answered one
    uint64_t rejoined = 0;      // peers the registry had lost, registered again from a report
};

// "a.b.c.d:port" of an address and port in network order.
std::string EndpointText(const PeerAddress& endpoint);

// What identifies a release's files in the registry: holders of one key hold the same files.
std::string ReleaseKey(const Release& release);

class UpdateServer {
public:
    // With the registry in this process's memory.
    UpdateServer(std::vector<Release> releases, ServerLimits limits, uint32_t randomSeed);
    UpdateServer(std::vector<Release> releases, ServerLimits limits,
                 std::unique_ptr<PeerRegistry> registry);

    // Every datagram received on `port` from `sender` (network order); `reached` is the address
    // and main port the sender reached this server at, which the server names when it
    // introduces itself. Malformed packets and packets of an unknown application are ignored
    // (counted).
    void onDatagram(ServerPort port, const PeerAddress& sender, const uint8_t* data,
                    std::size_t length, int64_t now, const PeerAddress& reached, ServerOutput& out);
    // A whole receive burst, with the answers, log lines, counters and registry state that
    // onDatagram gives each datagram in order. A registry that pipelines is asked for the burst's
    // calls together: one round trip, and one more after each peer it lost that is registered
    // again meanwhile.
    void onBurst(const std::vector<ReceivedDatagram>& burst, int64_t now, ServerOutput& out);
    // Drops peers silent for longer than the time-out; called at least once a second.
    void expire(int64_t now, ServerOutput& out);
    // A re-read catalogue: peers of applications no longer in it are dropped, and those of an
    // application whose release changed no longer count as holders until they log in again.
    void replaceReleases(std::vector<Release> releases, ServerOutput& out);

    const std::vector<Release>& releases() const { return m_releases; }
    PeerRegistry& registry() { return *m_registry; }
    std::size_t peerCount();
    std::size_t peerCount(std::size_t release);
    const SwarmTable& swarms() const { return m_swarms; }
    std::optional<PeerRecord> findPeer(const PeerAddress& endpoint);
    const ServerCounters& counters() const { return m_counters; }
    uint64_t ignoredPackets() const { return m_counters.ignored; }
    const ReturnRoutes& returnRoutes() const { return m_routes; }
    // Sources whose budgets are kept (logins and introductions).
    std::size_t sourceCount() const {
        return m_loginBudget.sourceCount() + m_challengeBudget.sourceCount();
    }
    // A datagram the service dropped before it could be read as a packet.
    void ignoreDatagram() { ignore(); }

private:
    // Debug builds: every call comes from the thread that constructed the server.
    void checkThread() const;
    const Release* findRelease(const char* idHex, std::size_t& index) const;
    void ignore() { ++m_counters.ignored; }
    void onProbe(ServerPort port, const PeerAddress& sender, const EngineMessage& probe,
                 ServerOutput& out);
    // What a packet's registry call leaves for acting on its answer.
    struct Decided {
        std::size_t release = 0;
        bool holdsApp = false;  // a login: it holds the current application file
    };
    // Swarm requests and "F" packets read or change what later packets of a burst depend on.
    static bool standsAlone(ServerPort port, const uint8_t* data, std::size_t length);
    void onStandalone(const PeerAddress& sender, const uint8_t* data, std::size_t length,
                      int64_t now, const PeerAddress& reached, ServerOutput& out);
    // Whether a login's budgets decide alike before and after what the answers to the waiting
    // calls of `followUps`' senders may still take from them (a registration again, a check).
    bool settledBefore(const PeerAddress& sender, const std::vector<PeerAddress>& followUps,
                       int64_t now);
    // A decoded packet: decide, ask the registry, act on its answer.
    void handle(ServerPort port, const PeerAddress& sender, const EngineMessage& message,
                int64_t now, const PeerAddress& reached, ServerOutput& out);
    // Everything up to the registry call; true when `call` is to be made and finish() follow.
    bool decide(ServerPort port, const PeerAddress& sender, const EngineMessage& message,
                int64_t now, const PeerAddress& reached, RegistryCall& call, Decided& decided,
                ServerOutput& out);
    void finish(const PeerAddress& sender, const EngineMessage& message, const RegistryCall& call,
                const Decided& decided, int64_t now, const PeerAddress& reached, ServerOutput& out);
    bool decideLogin(const PeerAddress& sender, const EngineMessage& login, int64_t now,
                     const PeerAddress& reached, RegistryCall& call, Decided& decided,
                     ServerOutput& out);
    void finishLogin(const PeerAddress& sender, const EngineMessage& login,
                     const RegistryCall& call, const Decided& decided, ServerOutput& out);
    // The swarm extension: the peers (and part digests) a downloader that announced it gets.
    void onSwarmRequest(const PeerAddress& sender, const uint8_t* data, std::size_t length,
                        int64_t now, ServerOutput& out);
    void sendSwarm(const PeerAddress& to, const Release& release, uint8_t kind,
                   const std::vector<PeerAddress>& downloaders, uint32_t firstPart,
                   ServerOutput& out);
    void introduce(const PeerAddress& downloader, const Release& release,
                   const std::vector<PeerAddress>& peers, ServerOutput& out);
    std::string swarmFile(std::size_t release, uint8_t kind) const;
    // Status reports, keep-alives and leaves.
    bool decideHeard(const PeerAddress& sender, const EngineMessage& message, RegistryCall& call,
                     Decided& decided);
    void finishStatusReport(const PeerAddress& sender, const EngineMessage& report,
                            const RegistryCall& call, const Decided& decided, int64_t now,
                            const PeerAddress& reached, ServerOutput& out);
    void finishKeepAlive(const PeerAddress& sender, const EngineMessage& keepAlive,
                         const RegistryCall& call, const Decided& decided, int64_t now,
                         const PeerAddress& reached, ServerOutput& out);
    // An "F" packet on the main port: the answer to an introduction of the server itself.
    void onAddressOpening(const PeerAddress& sender, const uint8_t* data, std::size_t length,
                          int64_t now, const PeerAddress& reached, ServerOutput& out);
    // Introduces the server itself to `sender`, keeping `request` until the answer.
    void challenge(const PeerAddress& sender, const Release& release, const EngineMessage& request,
                   int64_t now, const PeerAddress& reached, ServerOutput& out);
    // Registers again a peer the registry does not know that says it is alive (`what`).
    void rejoin(const PeerAddress& sender, std::size_t release, const EngineMessage& report,
                Heard what, int64_t now, ServerOutput& out);
    void finishLeave(const PeerAddress& sender, const EngineMessage& leave, const Decided& decided,
                     ServerOutput& out);
    void sendBusy(const PeerAddress& sender, const EngineMessage& login, Admission why,
                  ServerOutput& out);
    void send(ServerPort from, const PeerAddress& to, const EngineMessage& message,
              ServerOutput& out);
    // Sends `count` bytes of m_encoded.
    void sendEncoded(ServerPort from, const PeerAddress& to, std::size_t count, ServerOutput& out);
    void takeNotices(ServerOutput& out);

    std::thread::id m_owner = std::this_thread::get_id();
    std::vector<Release> m_releases;
    std::vector<std::string> m_releaseKeys;  // ReleaseKey of each release
    ServerLimits m_limits;
    std::unique_ptr<PeerRegistry> m_registry;
    ServerCounters m_counters;
    SwarmTable m_swarms;
    int64_t m_lastExpiry = 0;
    ReturnRoutes m_routes;
    SourceBudget m_loginBudget;
    SourceBudget m_challengeBudget;
    uint8_t m_encoded[kEncodeCapacity];  // the packet being encoded
};

}  // namespace nexlo::server
