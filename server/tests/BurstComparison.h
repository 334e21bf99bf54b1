// For comparing a burst decided at once with the same datagrams decided one by one: the peer
// registry in memory behind an interface that says it pipelines, so that the server decides
// bursts as it does for a shared store, and the server's counters as one list.
#pragma once

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "server/src/MemoryRegistry.h"
#include "server/src/PeerRegistry.h"
#include "server/src/UpdateServer.h"

namespace nexlo::server {

// It counts the round trips such a store would take and loses every peer as a store restarted
// empty does.
class PipelinedMemory final : public PeerRegistry {
public:
    PipelinedMemory(RegistryLimits limits, uint32_t seed, bool pipelines)
        : m_limits(limits), m_seed(seed), m_pipelines(pipelines) {
        lose();
    }
    void lose() { m_memory = std::make_unique<MemoryRegistry>(m_limits, m_seed); }
    std::size_t roundTrips() const { return m_roundTrips; }

    std::size_t callInOrder(std::vector<RegistryCall>& calls, std::size_t first,
                            int64_t now) override {
        ++m_roundTrips;
        return m_memory->callInOrder(calls, first, now);
    }
    bool pipelines() const override { return m_pipelines; }
    void login(const LoginRequest& request, int64_t now, LoginAnswer& answer) override {
        ++m_roundTrips;
        m_memory->login(request, now, answer);
    }
    RegistryResult heard(const PeerAddress& endpoint, const std::string& app, Heard what,
                         uint8_t natType, int64_t now) override {
        ++m_roundTrips;
        return m_memory->heard(endpoint, app, what, natType, now);
    }
    RegistryResult leave(const PeerAddress& endpoint, const std::string& app) override {
        ++m_roundTrips;
        return m_memory->leave(endpoint, app);
    }
    void expire(int64_t now, std::vector<ExpiredPeer>& gone) override {
        m_memory->expire(now, gone);
    }
    void keepOnly(const std::vector<std::string>& apps) override { m_memory->keepOnly(apps); }
    bool find(const PeerAddress& endpoint, PeerRecord& record) override {
        return m_memory->find(endpoint, record);
    }
    bool peerCount(std::size_t& count) override { return m_memory->peerCount(count); }
    bool peerCount(const std::string& app, std::size_t& count) override {
        return m_memory->peerCount(app, count);
    }
    bool holderCount(const std::string& releaseKey, std::size_t& count) override {
        return m_memory->holderCount(releaseKey, count);
    }

private:
    RegistryLimits m_limits;
    uint32_t m_seed;
    bool m_pipelines;
    std::unique_ptr<MemoryRegistry> m_memory;
    std::size_t m_roundTrips = 0;
};

inline std::vector<uint64_t> CounterValues(const ServerCounters& c) {
    std::vector<uint64_t> all = {c.logins,       c.offers,     c.introductions, c.ignored,
                                 c.swarmAnswers, c.challenges, c.shown,         c.rejoined};
    all.insert(all.end(), std::begin(c.busyReplies), std::end(c.busyReplies));
    return all;
}

}  // namespace nexlo::server
