// The downloaders that take part in a swarm (registered engines that were offered a file and then
// asked with a swarm request), by release file: the server offers them to each other beside the
// holders, so that a downloader fetches from those that already hold parts of the file.
//
// How the server picks: the offer lists holders of its registry only, as for any engine (an
// original engine never learns of a downloader); a swarm member then gets, in answer to each swarm
// request, downloaders of the same file, least often offered first, so that every downloader is
// known to about as many others; the asker is never listed. A downloader's progress (parts held)
// reaches the server with each request and is kept for the operators' view only: who holds which
// part is what the engines tell each other.
//
// Kept in this process's memory: with several server processes each knows the downloaders that
// talk to it. A downloader is forgotten when it leaves, reports an installed file, logs in as a
// holder, or is silent for kSilence seconds (it asks again every few seconds while it downloads).
//
// Thread: the server's one service thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/src/wire/EngineMessage.h"

namespace nexlo::server {

class SwarmTable {
public:
    static constexpr int64_t kSilence = 30;
    // Swarm requests answered per member and second; more are dropped (each answer is larger
    // than the request).
    static constexpr int kRequestsPerSecond = 20;

    explicit SwarmTable(std::size_t maxMembers = 10000) : m_maxMembers(maxMembers) {}

    // `endpoint` downloads `file` (a release key and kind); it leaves any other swarm. False when
    // the table is full.
    bool join(const std::string& file, const PeerAddress& endpoint, int64_t now);
    // A swarm request of a member of `file`: true (progress kept) when the member is known there
    // and within its request budget.
    bool heard(const std::string& file, const PeerAddress& endpoint, uint32_t partsHeld,
               int64_t now);
    void leave(const PeerAddress& endpoint);
    // Whether `endpoint` is a member of any swarm.
    bool member(const PeerAddress& endpoint) const { return m_where.count(keyOf(endpoint)) != 0; }
    void expire(int64_t now);
    // Up to `count` other members of `file`, least often offered first (ties: longest in the
    // swarm first); each listed one counts as offered once more.
    std::vector<PeerAddress> draw(const std::string& file, const PeerAddress& asker,
                                  std::size_t count);

    std::size_t size() const { return m_where.size(); }
    std::size_t size(const std::string& file) const;

private:
    struct Member {
        PeerAddress endpoint;
        int64_t joined = 0;
        int64_t lastHeard = 0;
        uint32_t partsHeld = 0;
        uint64_t offered = 0;
        int64_t budgetSecond = 0;
        int requestsThisSecond = 0;
    };
    static uint64_t keyOf(const PeerAddress& endpoint) {
        return uint64_t{endpoint.address} << 16 | endpoint.port;
    }
    Member* find(const std::string& file, const PeerAddress& endpoint);

    std::size_t m_maxMembers;
    std::map<std::string, std::vector<Member>> m_swarms;
    std::map<uint64_t, std::string> m_where;  // endpoint -> its file
};

}  // namespace nexlo::server
