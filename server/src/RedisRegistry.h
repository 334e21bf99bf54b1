// The peer registry in a Redis store, shared by every server process that names the same store:
// each call is one run of a server-side script, so the decisions of all processes are atomic
// together, and the calls of a receive burst go in one run (one round trip).
//
// Keys (every one under "nexlo:"; an index expires by itself a second after its newest member):
//   peer:<a.b.c.d:port>     hash of a registered peer; expires by itself after the time-out
//   all, app:<app>          sorted sets of registered endpoints, scored by the second they
//                           expire, for the table bounds (expired members are cut when counted)
//   addr:<a.b.c.d>, net:<a.b.c>  the same, per sender address and per /24 network
//   new:<app>               unconfirmed endpoints scored by login number (newest gives way first)
//   holders:<release key>   offered holders scored by expiry; random holders are drawn from it
//   load:<second>           logins of that second over all processes
//
// When the store does not answer within the time-out, or answers with an error, every call
// reports it (logins are refused busy, never answered with a guess) and the store is tried
// again at most once a second; the change is noticed once each way.
//
// Thread: the server's one service thread.
#pragma once

#include <memory>
#include <string>

#include "server/src/PeerRegistry.h"
#include "server/src/RegistryAddress.h"

struct redisContext;
struct redisReply;

namespace nexlo::server {

class RedisRegistry final : public PeerRegistry {
public:
    RedisRegistry(RegistryAddress address, RegistryLimits limits, int timeoutMs);
    ~RedisRegistry() override;
    RedisRegistry(const RedisRegistry&) = delete;
    RedisRegistry& operator=(const RedisRegistry&) = delete;

    // The first connection, so that a wrong address is reported at start; false with `error`.
    bool connect(std::string& error);

    std::size_t callInOrder(std::vector<RegistryCall>& calls, std::size_t first,
                            int64_t now) override;
    bool pipelines() const override { return true; }
    void login(const LoginRequest& request, int64_t now, LoginAnswer& answer) override;
    RegistryResult heard(const PeerAddress& endpoint, const std::string& app, Heard what,
                         uint8_t natType, int64_t now) override;
    RegistryResult leave(const PeerAddress& endpoint, const std::string& app) override;
    void expire(int64_t now, std::vector<ExpiredPeer>& gone) override;
    void keepOnly(const std::vector<std::string>& apps) override;

    bool find(const PeerAddress& endpoint, PeerRecord& record) override;
    bool peerCount(std::size_t& count) override;
    bool peerCount(const std::string& app, std::size_t& count) override;
    bool holderCount(const std::string& releaseKey, std::size_t& count) override;
    void takeNotices(std::vector<std::string>& lines) override;
    uint64_t errorCount() const override { return m_errors; }

private:
    enum Script : int { kBurst, kKeepOnly, kCount, kScriptCount };
    struct ReplyDeleter {
        void operator()(redisReply* reply) const;
    };
    using Reply = std::unique_ptr<redisReply, ReplyDeleter>;

    bool open(std::string& error);
    void close();
    // Runs a script with these arguments, standing for `calls` calls; null when the store is
    // down or answered an error.
    Reply run(Script script, const std::vector<std::string>& args, std::size_t calls = 1);
    // The store answered: noticed when it had not before.
    void answered();
    void appendCall(const RegistryCall& call, int64_t leaveNow,
                    std::vector<std::string>& args) const;
    // One call's answer within the answer of a run (null: down).
    void readAnswer(const redisReply* answer, RegistryCall& call);
    void wentDown(const std::string& why);
    bool count(const std::string& key, std::size_t& count);

    RegistryAddress m_address;
    RegistryLimits m_limits;
    int m_timeoutMs = 250;
    redisContext* m_context = nullptr;
    std::string m_shas[kScriptCount];
    bool m_down = false;
    int64_t m_retryAt = 0;  // monotonic milliseconds
    int64_t m_lastNow = 0;  // the service's clock as last seen, for the queries
    uint64_t m_errors = 0;
    std::vector<std::string> m_notices;
};

}  // namespace nexlo::server
