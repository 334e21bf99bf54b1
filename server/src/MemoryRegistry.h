// The peer registry in the server process's own memory: the default for one process. A restart
// forgets every peer until it logs in again.
//
// Thread: the server's one service thread.
#pragma once

#include <map>
#include <random>
#include <set>
#include <unordered_map>

#include "server/src/PeerRegistry.h"

namespace nexlo::server {

class MemoryRegistry final : public PeerRegistry {
public:
    MemoryRegistry(RegistryLimits limits, uint32_t randomSeed);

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
    // Addresses and networks whose registered peers are counted.
    std::size_t countedSources() const { return m_perAddress.size() + m_perPrefix.size(); }

private:
    using PeerKey = uint64_t;  // address, then port
    static PeerKey keyOf(const PeerAddress& endpoint);
    static PeerAddress endpointOf(PeerKey key);

    struct Entry {
        PeerRecord record;
        uint64_t loginNumber = 0;  // order of logins, for giving up the newest unconfirmed
        bool listed = false;       // in m_holders[record.holds]
        std::size_t listIndex = 0;
    };
    struct AppTable {
        std::size_t count = 0;
        std::map<uint64_t, PeerKey> unconfirmed;  // by login number
    };
    using Peers = std::unordered_map<PeerKey, Entry>;

    Admission admit(PeerKey key, const PeerRecord& record, int64_t now, LoginAnswer& answer);
    std::vector<PeerAddress> draw(const std::string& releaseKey, PeerKey except, std::size_t n);
    // Keeps the holder list of an entry in step with what it now says about itself.
    void relist(PeerKey key, Entry& entry);
    void unlist(Entry& entry);
    void unconfirm(PeerKey key, Entry& entry);
    void remove(Peers::iterator it);

    RegistryLimits m_limits;
    std::mt19937 m_random;
    Peers m_peers;
    std::set<std::pair<int64_t, PeerKey>> m_bySilence;  // (last heard, peer): oldest first
    std::unordered_map<std::string, AppTable> m_apps;
    std::unordered_map<std::string, std::vector<PeerKey>> m_holders;  // by release key
    std::unordered_map<uint32_t, std::size_t> m_perAddress;
    std::unordered_map<uint32_t, std::size_t> m_perPrefix;
    uint64_t m_logins = 0;
    int64_t m_loadSecond = 0;
    uint32_t m_loadCount = 0;
};

// The /24 network of an address in network order, as the key of its share of the table.
uint32_t PrefixOf(uint32_t address);

}  // namespace nexlo::server
