/*
 * Keeps the peers that hold or fetch a file in one swarm per file, and draws peers from it for an
 * asker. m_swarms holds the members by file and m_where the file by endpoint; join, leave and
 * expire update both together, so an endpoint is in one swarm at a time and emptied swarms are
 * removed.
 */
#include "server/src/SwarmTable.h"

#include <algorithm>

namespace nexlo::server {

// The pointer leads into the swarm's vector, so adding or removing members there invalidates it.
SwarmTable::Member* SwarmTable::find(const std::string& file, const PeerAddress& endpoint) {
    auto swarm = m_swarms.find(file);
    if (swarm == m_swarms.end())
        return nullptr;
    for (Member& member : swarm->second) {
        if (member.endpoint == endpoint)
            return &member;
    }
    return nullptr;
}

bool SwarmTable::join(const std::string& file, const PeerAddress& endpoint, int64_t now) {
    if (Member* member = find(file, endpoint)) {
        member->lastHeard = now;
        return true;
    }
    // Leaving the former swarm comes before the limit check, so a peer that changes files in a
    // full table reuses its own place.
    leave(endpoint);
    if (m_where.size() >= m_maxMembers)
        return false;
    Member member;
    member.endpoint = endpoint;
    member.joined = member.lastHeard = now;
    m_swarms[file].push_back(member);
    m_where[keyOf(endpoint)] = file;
    return true;
}

bool SwarmTable::heard(const std::string& file, const PeerAddress& endpoint, uint32_t partsHeld,
                       int64_t now) {
    Member* member = find(file, endpoint);
    if (member == nullptr)
        return false;
    if (member->budgetSecond != now) {
        member->budgetSecond = now;
        member->requestsThisSecond = 0;
    }
    // Counts before comparing, so exactly kRequestsPerSecond requests pass per second. A refused
    // one updates neither lastHeard nor partsHeld.
    if (++member->requestsThisSecond > kRequestsPerSecond)
        return false;
    member->lastHeard = now;
    member->partsHeld = partsHeld;
    return true;
}

void SwarmTable::leave(const PeerAddress& endpoint) {
    auto where = m_where.find(keyOf(endpoint));
    if (where == m_where.end())
        return;
    auto swarm = m_swarms.find(where->second);
    if (swarm != m_swarms.end()) {
        std::erase_if(swarm->second, [&](const Member& m) { return m.endpoint == endpoint; });
        if (swarm->second.empty())
            m_swarms.erase(swarm);
    }
    m_where.erase(where);
}

void SwarmTable::expire(int64_t now) {
    for (auto swarm = m_swarms.begin(); swarm != m_swarms.end();) {
        std::erase_if(swarm->second, [&](const Member& m) {
            // A member silent for exactly kSilence stays; it goes once the time is longer.
            const bool silent = now - m.lastHeard > kSilence;
            if (silent)
                m_where.erase(keyOf(m.endpoint));
            return silent;
        });
        swarm = swarm->second.empty() ? m_swarms.erase(swarm) : std::next(swarm);
    }
}

std::vector<PeerAddress> SwarmTable::draw(const std::string& file, const PeerAddress& asker,
                                          std::size_t count) {
    std::vector<PeerAddress> drawn;
    auto swarm = m_swarms.find(file);
    if (swarm == m_swarms.end())
        return drawn;
    std::vector<Member*> others;
    for (Member& member : swarm->second) {
        if (!(member.endpoint == asker))
            others.push_back(&member);
    }
    // Without this clamp the middle iterator of partial_sort could lie past the end.
    count = std::min(count, others.size());
    std::partial_sort(others.begin(), others.begin() + static_cast<std::ptrdiff_t>(count),
                      others.end(), [](const Member* a, const Member* b) {
                          // Least offered first, then longest joined. With A (offered 0, joined
                          // 50), B (0, 40) and C (1, 10), drawing two gives B and A; all then
                          // stand at 1 and C leads the next draw.
                          return a->offered != b->offered ? a->offered < b->offered
                                                          : a->joined < b->joined;
                      });
    for (std::size_t i = 0; i < count; ++i) {
        ++others[i]->offered;
        drawn.push_back(others[i]->endpoint);
    }
    return drawn;
}

std::size_t SwarmTable::size(const std::string& file) const {
    // Uses find because operator[] would create an empty swarm for an unknown file.
    auto swarm = m_swarms.find(file);
    return swarm == m_swarms.end() ? 0 : swarm->second.size();
}

}  // namespace nexlo::server
