// Where the update server keeps its registered peers, their holders and the login load: one
// interface, kept in the process's memory (MemoryRegistry) or shared by several server processes
// in a Redis store (RedisRegistry). Each call is one whole decision, so that a shared store can
// carry it out atomically for every process at once.
//
// A peer is identified by its endpoint (the address and port its datagrams come from). It is
// offered to others as a holder only while it holds the current release in full, says it serves,
// and has shown that it receives at that endpoint (the server checks this before it registers a
// peer as confirmed): a datagram alone proves nothing about its sender's address.
//
// Thread: the server's one service thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/src/wire/EngineMessage.h"

namespace nexlo::server {

struct RegistryLimits {
    std::size_t maxPeers = 10000;          // registered peers over all applications
    std::size_t maxPeersPerApp = 5000;     // registered peers of one application
    std::size_t maxPeersPerAddress = 64;   // registered peers behind one IPv4 address
    std::size_t maxPeersPerPrefix = 1024;  // registered peers within one /24 network
    uint32_t maxLoginsPerSecond = 200;     // logins answered per second before busy replies
    int64_t peerTimeout = 120;             // seconds of silence after which a peer is dropped
};

struct PeerRecord {
    static constexpr std::size_t kKeptVersionLength = 31;

    std::string app;         // application identifier, 40 hexadecimal characters
    std::string holds;       // release key of the files it holds in full; empty when outdated
    PeerAddress local;       // as the engine reported it (only shown)
    std::string appVersion;  // as last reported, cut at kKeptVersionLength
    std::string iniVersion;
    uint8_t natType = 0;
    bool serving = false;    // told nothing to update (or reported serving) and not gone
    bool confirmed = false;  // shown to receive at its endpoint
    int64_t lastHeard = 0;   // seconds
};

// Why a login is not answered with an offer. The numbers are what the shared store returns
// (SourceBusy is decided before the store is asked).
enum class Admission : uint8_t {
    Admitted = 0,
    TooManyLogins = 1,  // the logins of this second are used up
    TableFull = 2,      // the application's or the whole table is full of confirmed peers
    AddressFull = 3,    // the sender's address has its share of the table
    PrefixFull = 4,     // the sender's /24 network has its share of the table
    RegistryDown = 5,   // the store does not answer
    SourceBusy = 6,     // the sender's address or network has used its share of the logins
};
inline constexpr std::size_t kAdmissionCount = 7;
const char* AdmissionText(Admission admission);

struct LoginRequest {
    PeerAddress endpoint;  // network order
    // lastHeard and serving are set by the registry; confirmed says whether the sender has
    // shown that it receives at its address (only such peers are offered).
    PeerRecord record;
    std::string drawFrom;  // release key whose holders are wanted; empty for none
    std::size_t drawCount = 0;
};

struct LoginAnswer {
    Admission admission = Admission::Admitted;
    std::vector<PeerAddress> holders;  // distinct, never the endpoint itself
    std::vector<PeerAddress> evicted;  // unconfirmed peers that gave up their place
};

// What a packet after the login says about a registered peer.
enum class Heard : uint8_t {
    KeepAlive,   // plain keep-alive: alive, but no longer serving
    Serving,     // status report "3"
    NotServing,  // status report "1" or "2": a file was just installed, a login follows
};

// Result of the calls after the login: Unknown when the endpoint is not registered at all,
// OtherApp when it is registered for another application.
enum class RegistryResult : uint8_t { Done, Unknown, Down, OtherApp };

// One registry call of a receive burst, with its result, so that the calls of a burst can go to
// the registry together.
struct RegistryCall {
    enum class Kind : uint8_t { Login, Heard, Leave };
    Kind kind = Kind::Login;
    LoginRequest login;  // Login
    // Heard and Leave; `app` outlives the call.
    PeerAddress endpoint;
    const std::string* app = nullptr;
    Heard what = Heard::KeepAlive;
    uint8_t natType = 0;
    // Heard: a peer found unknown is registered again by the caller before the next call runs.
    bool rejoins = false;
    LoginAnswer answer;                            // Login
    RegistryResult result = RegistryResult::Done;  // Heard and Leave
};

struct ExpiredPeer {
    PeerAddress endpoint;
    std::string app;
};

class PeerRegistry {
public:
    virtual ~PeerRegistry() = default;

    // Admits (or refuses) and registers a login, then draws the wanted holders. A table that is
    // full gives up its newest unconfirmed peer first; confirmed peers are never pushed out.
    virtual void login(const LoginRequest& request, int64_t now, LoginAnswer& answer) = 0;
    // A keep-alive or status report of `endpoint` naming `app`.
    virtual RegistryResult heard(const PeerAddress& endpoint, const std::string& app, Heard what,
                                 uint8_t natType, int64_t now) = 0;
    virtual RegistryResult leave(const PeerAddress& endpoint, const std::string& app) = 0;
    // Runs calls[first], calls[first + 1], ... in order, each with the effects of its own call,
    // and stops after the first Heard marked `rejoins` that finds its peer Unknown. Returns the
    // index after the last call run. A shared store is asked for all of them in one round trip.
    virtual std::size_t callInOrder(std::vector<RegistryCall>& calls, std::size_t first,
                                    int64_t now) {
        for (std::size_t i = first; i < calls.size(); ++i) {
            call(calls[i], now);
            if (calls[i].kind == RegistryCall::Kind::Heard && calls[i].rejoins &&
                calls[i].result == RegistryResult::Unknown)
                return i + 1;
        }
        return calls.size();
    }
    // True when callInOrder saves round trips; a registry in memory answers each call as fast.
    virtual bool pipelines() const { return false; }
    // One call, as login, heard or leave.
    void call(RegistryCall& call, int64_t now) {
        switch (call.kind) {
            case RegistryCall::Kind::Login:
                return login(call.login, now, call.answer);
            case RegistryCall::Kind::Heard:
                call.result = heard(call.endpoint, *call.app, call.what, call.natType, now);
                return;
            case RegistryCall::Kind::Leave:
                call.result = leave(call.endpoint, *call.app);
                return;
        }
    }
    // Drops peers silent for longer than the time-out (a store that expires keys itself has
    // nothing to do here).
    virtual void expire(int64_t now, std::vector<ExpiredPeer>& gone) = 0;
    // Peers of applications no longer published leave at once.
    virtual void keepOnly(const std::vector<std::string>& apps) = 0;

    // Queries for tests and metrics; false when the store does not answer.
    virtual bool find(const PeerAddress& endpoint, PeerRecord& record) = 0;
    virtual bool peerCount(std::size_t& count) = 0;
    virtual bool peerCount(const std::string& app, std::size_t& count) = 0;
    virtual bool holderCount(const std::string& releaseKey, std::size_t& count) = 0;
    // The lines to log since the last call: the store going down and coming back, once each.
    virtual void takeNotices(std::vector<std::string>& lines) {}
    // Calls the store did not answer, or answered with an error, since the start.
    virtual uint64_t errorCount() const { return 0; }
};

}  // namespace nexlo::server
