/*
 * Keeps the logged-in peers in one table keyed by address and port, with side tables for who has
 * been silent longest, which unconfirmed logins may give way, who holds a release, and how many
 * peers each address and network has. A login passes the load limit and the quotas, is stored, and
 * may draw random holders to answer with. Later messages move the peer in the silence order and in
 * or out of its holder list. The side tables are found through values in the peer's record, so
 * they are updated before that record is overwritten or erased.
 */
#include "server/src/MemoryRegistry.h"

#include <arpa/inet.h>

#include <algorithm>

namespace nexlo::server {

const char* AdmissionText(Admission admission) {
    switch (admission) {
        case Admission::Admitted:
            return "admitted";
        case Admission::TooManyLogins:
            return "too many logins this second";
        case Admission::TableFull:
            return "the peer table is full";
        case Admission::AddressFull:
            return "too many peers from this address";
        case Admission::PrefixFull:
            return "too many peers from this network";
        case Admission::RegistryDown:
            return "the peer registry does not answer";
        case Admission::SourceBusy:
            return "too many logins from this address or network";
    }
    // Reached for a value outside the cases above, so the caller gets a text and not a null
    // pointer.
    return "refused";
}

uint32_t PrefixOf(uint32_t address) {
    return address & htonl(0xFFFFFF00u);
}

MemoryRegistry::MemoryRegistry(RegistryLimits limits, uint32_t randomSeed)
    : m_limits(limits), m_random(randomSeed) {}

// The port fills the low 16 bits and the address the 32 above, so endpointOf can split the key
// again without loss: address 0x0100007F with port 0x1F90 gives 0x0100007F1F90.
MemoryRegistry::PeerKey MemoryRegistry::keyOf(const PeerAddress& endpoint) {
    return uint64_t{endpoint.address} << 16 | endpoint.port;
}

PeerAddress MemoryRegistry::endpointOf(PeerKey key) {
    return PeerAddress{static_cast<uint32_t>(key >> 16), static_cast<uint16_t>(key & 0xFFFF)};
}

// Decides whether a login may be stored, and makes room for it where it can. It does not add the
// peer itself, but it may already have removed others, which are listed in answer.evicted.
Admission MemoryRegistry::admit(PeerKey key, const PeerRecord& record, int64_t now,
                                LoginAnswer& answer) {
    if (now != m_loadSecond) {
        m_loadSecond = now;
        m_loadCount = 0;
    }
    // With a limit of 100, the 101st login carrying the same `now` is refused. Logins that a later
    // check turns down have used up their share as well.
    if (m_loadCount >= m_limits.maxLoginsPerSecond)
        return Admission::TooManyLogins;
    ++m_loadCount;
    auto it = m_peers.find(key);
    const bool known = it != m_peers.end();
    // A peer logging in again for the same application needs no new place, so neither quotas nor
    // table sizes apply.
    if (known && it->second.record.app == record.app)
        return Admission::Admitted;
    // A known peer that changes application is already counted under its address and network, so
    // just new peers face these quotas.
    if (!known) {
        // Looked up, not inserted: a refused login leaves nothing behind.
        auto countAt = [](const std::unordered_map<uint32_t, std::size_t>& counts, uint32_t at) {
            auto found = counts.find(at);
            return found == counts.end() ? std::size_t{0} : found->second;
        };
        const PeerAddress endpoint = endpointOf(key);
        if (countAt(m_perAddress, endpoint.address) >= m_limits.maxPeersPerAddress)
            return Admission::AddressFull;
        if (countAt(m_perPrefix, PrefixOf(endpoint.address)) >= m_limits.maxPeersPerPrefix)
            return Admission::PrefixFull;
    }
    // The reference stays valid through the removals below, because remove keeps the application's
    // table even when its count falls to 0.
    AppTable& table = m_apps[record.app];
    // A known peer changing application needs a place in the new table but none in the whole
    // registry. Only this application's unconfirmed entries are given up, so a full registry
    // answers TableFull when this application has none, whatever the others hold.
    while (table.count >= m_limits.maxPeersPerApp ||
           (!known && m_peers.size() >= m_limits.maxPeers)) {
        // The newest unconfirmed entry gives way: a flood replaces only its own entries, and
        // peers that were there before it keep their places.
        if (table.unconfirmed.empty())
            return Admission::TableFull;
        auto victim = m_peers.find(std::prev(table.unconfirmed.end())->second);
        answer.evicted.push_back(endpointOf(victim->first));
        remove(victim);
    }
    return Admission::Admitted;
}

void MemoryRegistry::login(const LoginRequest& request, int64_t now, LoginAnswer& answer) {
    answer = LoginAnswer{};
    const PeerKey key = keyOf(request.endpoint);
    answer.admission = admit(key, request.record, now, answer);
    if (answer.admission != Admission::Admitted)
        return;
    // Stores or refreshes the entry. Everything filed under the old record has to come out before
    // the record is replaced, and goes back in under the new values afterwards.
    auto [it, added] = m_peers.try_emplace(key);
    Entry& entry = it->second;
    if (added) {
        ++m_perAddress[request.endpoint.address];
        ++m_perPrefix[PrefixOf(request.endpoint.address)];
    } else {
        // The set is searched by the exact pair, so this needs the old lastHeard; once it is
        // overwritten the stale pair could no longer be found.
        m_bySilence.erase({entry.record.lastHeard, key});
        unconfirm(key, entry);
        if (entry.record.app != request.record.app)
            --m_apps[entry.record.app].count;
    }
    if (added || entry.record.app != request.record.app)
        ++m_apps[request.record.app].count;
    // Uses the old record.holds to find the list, so it must run before the assignment below.
    unlist(entry);
    entry.record = request.record;
    entry.record.lastHeard = now;
    entry.record.serving = !entry.record.holds.empty();
    entry.loginNumber = ++m_logins;
    // Confirmed peers stay out of this map and so are never evicted by admit. The rising login
    // number makes the last element the newest.
    if (!entry.record.confirmed)
        m_apps[entry.record.app].unconfirmed.emplace(entry.loginNumber, key);
    m_bySilence.emplace(now, key);
    relist(key, entry);
    if (request.drawCount > 0 && !request.drawFrom.empty())
        answer.holders = draw(request.drawFrom, key, request.drawCount);
}

// Picks up to `n` distinct holders of a release at random, leaving out `except`, the peer that
// asks. Fewer come back when the list is short, and none when nobody holds the release.
std::vector<PeerAddress> MemoryRegistry::draw(const std::string& releaseKey, PeerKey except,
                                              std::size_t n) {
    std::vector<PeerAddress> chosen;
    auto list = m_holders.find(releaseKey);
    if (list == m_holders.end())
        return chosen;
    const std::vector<PeerKey>& holders = list->second;
    // With n = 2, up to 8 holders are copied and shuffled, while 9 or more go to the rejection
    // loop. That loop needs the surplus to end: even without `except`, at least 4 * n holders
    // remain to pick from.
    if (holders.size() <= 4 * n) {
        std::vector<PeerKey> candidates;
        for (PeerKey key : holders) {
            if (key != except)
                candidates.push_back(key);
        }
        // A partial shuffle: the first `n` entries are a uniform random choice.
        const std::size_t count = std::min(candidates.size(), n);
        for (std::size_t i = 0; i < count; ++i) {
            std::uniform_int_distribution<std::size_t> pick(i, candidates.size() - 1);
            std::swap(candidates[i], candidates[pick(m_random)]);
            chosen.push_back(endpointOf(candidates[i]));
        }
        return chosen;
    }
    // Many holders: distinct random picks by rejection, without copying the list (the few
    // picked so far are compared one by one).
    std::uniform_int_distribution<std::size_t> pick(0, holders.size() - 1);
    while (chosen.size() < n) {
        const PeerAddress endpoint = endpointOf(holders[pick(m_random)]);
        if (endpoint != endpointOf(except) &&
            std::find(chosen.begin(), chosen.end(), endpoint) == chosen.end())
            chosen.push_back(endpoint);
    }
    return chosen;
}

// Compares what the record now says with `listed` and acts on a difference alone, so repeated
// reports cost no list change. Call it after the record has its new values.
void MemoryRegistry::relist(PeerKey key, Entry& entry) {
    const PeerRecord& record = entry.record;
    const bool offered = record.confirmed && record.serving && !record.holds.empty();
    if (offered == entry.listed)
        return;
    if (!offered)
        return unlist(entry);
    std::vector<PeerKey>& list = m_holders[record.holds];
    entry.listed = true;
    entry.listIndex = list.size();
    list.push_back(key);
}

// Needs record.holds as it was when the entry was listed, and the entry still in m_peers, since
// the moved key may be its own.
void MemoryRegistry::unlist(Entry& entry) {
    if (!entry.listed)
        return;
    entry.listed = false;
    auto list = m_holders.find(entry.record.holds);
    std::vector<PeerKey>& keys = list->second;
    // Swap with the last one, so removal keeps the list dense for random picks.
    const PeerKey moved = keys.back();
    // Removing A from [A, B, C] gives [C, B], and C's listIndex becomes 0. When the entry is
    // itself the last one, both writes change nothing that matters.
    keys[entry.listIndex] = moved;
    m_peers.at(moved).listIndex = entry.listIndex;
    keys.pop_back();
    if (keys.empty())
        m_holders.erase(list);
}

void MemoryRegistry::unconfirm(PeerKey key, Entry& entry) {
    auto table = m_apps.find(entry.record.app);
    if (table != m_apps.end())
        table->second.unconfirmed.erase(entry.loginNumber);
}

// Refreshes a registered peer; it never adds one, so an unknown sender gets Unknown and has to log
// in.
RegistryResult MemoryRegistry::heard(const PeerAddress& endpoint, const std::string& app,
                                     Heard what, uint8_t natType, int64_t now) {
    const PeerKey key = keyOf(endpoint);
    auto it = m_peers.find(key);
    if (it == m_peers.end())
        return RegistryResult::Unknown;
    if (it->second.record.app != app)
        return RegistryResult::OtherApp;
    Entry& entry = it->second;
    PeerRecord& record = entry.record;
    // Out with the old time and in with the new one, or expire would meet a pair that no longer
    // matches the record.
    m_bySilence.erase({record.lastHeard, key});
    record.lastHeard = now;
    m_bySilence.emplace(now, key);
    if (what != Heard::KeepAlive)
        record.natType = natType;
    // A serving engine keeps alive with status reports; a plain keep-alive means it has stopped
    // serving (its leave was lost): it stays registered but is no longer offered as a holder.
    record.serving = what == Heard::Serving && !record.holds.empty();
    relist(key, entry);
    return RegistryResult::Done;
}

RegistryResult MemoryRegistry::leave(const PeerAddress& endpoint, const std::string& app) {
    auto it = m_peers.find(keyOf(endpoint));
    if (it == m_peers.end() || it->second.record.app != app)
        return RegistryResult::Unknown;
    remove(it);
    return RegistryResult::Done;
}

// The one way out of m_peers. The entry is erased last, because the steps before it read its
// record and unlist looks it up by key.
void MemoryRegistry::remove(Peers::iterator it) {
    const PeerKey key = it->first;
    Entry& entry = it->second;
    unlist(entry);
    unconfirm(key, entry);
    // Tables stay (one per published application), so callers may hold on to them.
    --m_apps[entry.record.app].count;
    m_bySilence.erase({entry.record.lastHeard, key});
    const PeerAddress endpoint = endpointOf(key);
    // Counts that reach 0 are erased, so these maps do not grow with addresses that have left.
    auto decrement = [](std::unordered_map<uint32_t, std::size_t>& counts, uint32_t at) {
        auto found = counts.find(at);
        if (found != counts.end() && --found->second == 0)
            counts.erase(found);
    };
    decrement(m_perAddress, endpoint.address);
    decrement(m_perPrefix, PrefixOf(endpoint.address));
    m_peers.erase(it);
}

void MemoryRegistry::expire(int64_t now, std::vector<ExpiredPeer>& gone) {
    // The set is ordered by time, so the loop stops at the first peer still within the limit. With
    // a timeout of 60, a peer last heard at 100 stays at 160 and goes at 161.
    while (!m_bySilence.empty() && now - m_bySilence.begin()->first > m_limits.peerTimeout) {
        auto it = m_peers.find(m_bySilence.begin()->second);
        // Copied out first, since remove invalidates the iterator.
        gone.push_back({endpointOf(it->first), it->second.record.app});
        remove(it);
    }
}

void MemoryRegistry::keepOnly(const std::vector<std::string>& apps) {
    for (auto it = m_peers.begin(); it != m_peers.end();) {
        // The iterator steps on before the removal, which invalidates just the erased element's
        // iterator. An empty `apps` removes every peer.
        auto current = it++;
        if (std::find(apps.begin(), apps.end(), current->second.record.app) == apps.end())
            remove(current);
    }
}

bool MemoryRegistry::find(const PeerAddress& endpoint, PeerRecord& record) {
    auto it = m_peers.find(keyOf(endpoint));
    if (it == m_peers.end())
        return false;
    record = it->second.record;
    return true;
}

bool MemoryRegistry::peerCount(std::size_t& count) {
    count = m_peers.size();
    return true;
}

bool MemoryRegistry::peerCount(const std::string& app, std::size_t& count) {
    auto it = m_apps.find(app);
    count = it == m_apps.end() ? 0 : it->second.count;
    return true;
}

bool MemoryRegistry::holderCount(const std::string& releaseKey, std::size_t& count) {
    auto it = m_holders.find(releaseKey);
    count = it == m_holders.end() ? 0 : it->second.size();
    return true;
}

}  // namespace nexlo::server
