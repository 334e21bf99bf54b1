// The update server's decisions: the registered peers, the answers to probes, logins, status
// reports and leaves, busy replies and the expiry of silent peers, as a function of (state,
// datagram, clock) -> datagrams to send. No sockets here; UdpService carries the sends out.
//
// Thread: the service's one thread (the one that constructed it) alone; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/src/wire/EngineMessage.h"
#include "server/src/ReleaseCatalogue.h"

namespace nexlo::server {

// The server's three UDP ports.
enum class ServerPort : uint8_t { Main = 0, Probe1 = 1, Probe2 = 2 };

struct ServerLimits {
    std::size_t maxPeers = 10000;       // registered peers over all applications
    std::size_t maxPeersPerApp = 5000;  // registered peers of one application
    uint32_t maxLoginsPerSecond = 200;  // logins answered per second before busy replies
    uint32_t busyDelay = 30;            // seconds an engine waits after a busy reply
    int64_t peerTimeout = 120;          // seconds of silence after which a peer is dropped
};

struct OutgoingDatagram {
    ServerPort from = ServerPort::Main;  // the socket that sends it
    PeerAddress to;                      // network order
    std::vector<uint8_t> bytes;
};

// What one call asks the service to do: send these datagrams in order, log these lines.
struct ServerOutput {
    std::vector<OutgoingDatagram> sends;
    std::vector<std::string> log;
};

struct RegisteredPeer {
    static constexpr std::size_t kKeptVersionLength = 31;

    std::size_t release = 0;  // index into the catalogue
    PeerAddress local;        // as the engine reported it (only shown)
    std::string appVersion;   // as last reported, cut at kKeptVersionLength
    std::string iniVersion;
    bool holdsCurrent = false;  // its last login reported the current versions of both files
    bool serving = false;       // told nothing to update (or reported serving) and not gone
    uint8_t natType = 0;
    int64_t lastHeard = 0;  // seconds
};

// "a.b.c.d:port" of an address and port in network order.
std::string EndpointText(const PeerAddress& endpoint);

class UpdateServer {
public:
    UpdateServer(std::vector<Release> releases, ServerLimits limits, uint32_t randomSeed);

    // Every datagram received on `port` from `sender` (network order). Malformed packets and
    // packets of an unknown application are ignored (counted).
    void onDatagram(ServerPort port, const PeerAddress& sender, const uint8_t* data,
                    std::size_t length, int64_t now, ServerOutput& out);
    // Drops peers silent for longer than the time-out; called at least once a second.
    void expire(int64_t now, ServerOutput& out);
    // A re-read catalogue: peers of applications no longer in it are dropped, and those of an
    // application whose release changed no longer count as holders until they log in again.
    void replaceReleases(std::vector<Release> releases, ServerOutput& out);

    const std::vector<Release>& releases() const { return m_releases; }
    std::size_t peerCount() const { return m_peers.size(); }
    std::size_t peerCount(std::size_t release) const { return m_perRelease.at(release); }
    const RegisteredPeer* findPeer(const PeerAddress& endpoint) const;
    uint64_t ignoredPackets() const { return m_ignored; }

private:
    using PeerKey = uint64_t;  // address, then port
    static PeerKey keyOf(const PeerAddress& endpoint);
    static PeerAddress endpointOf(PeerKey key);

    // Debug builds: every call comes from the thread that constructed the server.
    void checkThread() const;
    const Release* findRelease(const char* idHex, std::size_t& index) const;
    void ignore() { ++m_ignored; }
    void onProbe(ServerPort port, const PeerAddress& sender, const EngineMessage& probe,
                 ServerOutput& out);
    void onLogin(const PeerAddress& sender, const EngineMessage& login, int64_t now,
                 ServerOutput& out);
    void onStatusReport(const PeerAddress& sender, const EngineMessage& report, int64_t now,
                        ServerOutput& out);
    void onKeepAlive(const PeerAddress& sender, const EngineMessage& keepAlive, int64_t now);
    void onLeave(const PeerAddress& sender, const EngineMessage& leave, ServerOutput& out);
    // False (and a busy reply sent) when this login may not be answered now.
    bool admitLogin(const PeerAddress& sender, const EngineMessage& login, std::size_t release,
                    int64_t now, ServerOutput& out);
    std::vector<PeerAddress> chooseHolders(std::size_t release, const PeerAddress& except,
                                           int64_t now);
    void removePeer(std::map<PeerKey, RegisteredPeer>::iterator it);
    void send(ServerPort from, const PeerAddress& to, const EngineMessage& message,
              ServerOutput& out);

    std::thread::id m_owner = std::this_thread::get_id();
    std::vector<Release> m_releases;
    ServerLimits m_limits;
    std::map<PeerKey, RegisteredPeer> m_peers;
    std::vector<std::size_t> m_perRelease;
    std::mt19937 m_random;
    int64_t m_loadSecond = 0;
    uint32_t m_loadCount = 0;
    int64_t m_lastExpiry = 0;
    uint64_t m_ignored = 0;
};

}  // namespace nexlo::server
