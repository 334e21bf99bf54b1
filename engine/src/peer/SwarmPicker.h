// The piece picker of one download's swarm: which chunk a session asks its peer for next. It
// counts how many of the download's peers hold each chunk (a peer's chunk maps, or its whole
// file) and how many sessions are fetching each, and picks the rarest chunk that the peer holds,
// that this engine lacks and that nobody fetches, at random among equals (so that downloaders
// starting together ask a seeder for different chunks). When no such chunk is left it picks, for
// the endgame, one that another session is still fetching, so that the last chunks never wait on
// one slow peer.
//
// Thread: WorkerThread alone.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace nexlo {

class FileResource;

class SwarmPicker {
public:
    // Sessions fetching one chunk at most at the same time, in the endgame.
    static constexpr int kMaxFetchers = 2;

    // Not explicit: a download's state is reset with an empty brace list.
    SwarmPicker() : m_random(1) {}
    explicit SwarmPicker(uint32_t seed) : m_random(seed) {}

    void reset(int32_t chunks);
    int32_t chunks() const { return static_cast<int32_t>(m_holders.size()); }

    // A peer of the download holds `chunk` (told once per peer and chunk), or no longer does.
    void addHolder(int32_t chunk);
    void removeHolder(int32_t chunk);
    // A session starts or stops fetching `chunk`.
    void startFetch(int32_t chunk);
    void stopFetch(int32_t chunk);
    int fetchers(int32_t chunk) const;

    // The chunk to ask a peer for: `peerHolds(chunk)` tells what the peer holds, `file` what this
    // engine has (complete parts). -1 when the peer has nothing this engine still needs.
    template <typename PeerHolds>
    int32_t pick(const FileResource& file, PeerHolds&& peerHolds);

private:
    bool lacks(const FileResource& file, int32_t chunk) const;

    std::vector<int32_t> m_holders;   // per chunk: peers holding it
    std::vector<int32_t> m_fetchers;  // per chunk: sessions fetching it
    std::minstd_rand m_random;
};

template <typename PeerHolds>
int32_t SwarmPicker::pick(const FileResource& file, PeerHolds&& peerHolds) {
    const int32_t count = chunks();
    if (count == 0)
        return -1;
    // A random start and a walk over every chunk: the first of the rarest from there wins.
    const auto start = static_cast<int32_t>(m_random() % static_cast<uint32_t>(count));
    int32_t best = -1;
    int32_t bestHolders = 0;
    int32_t endgame = -1;
    int endgameFetchers = kMaxFetchers;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t chunk = (start + i) % count;
        if (!lacks(file, chunk) || !peerHolds(chunk))
            continue;
        const auto at = static_cast<std::size_t>(chunk);
        if (m_fetchers[at] == 0) {
            if (best < 0 || m_holders[at] < bestHolders) {
                best = chunk;
                bestHolders = m_holders[at];
            }
        } else if (m_fetchers[at] < endgameFetchers) {
            endgame = chunk;
            endgameFetchers = m_fetchers[at];
        }
    }
    return best >= 0 ? best : endgame;
}

}  // namespace nexlo
