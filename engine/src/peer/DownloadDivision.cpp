/*
 * Splits a file's chunks over the peers of a download and picks which session takes over the range
 * of a failed one. The two queries look for the first match in list order and return a handover
 * without changing anything; commit then drops the released session from the shared list.
 */
#include "engine/src/peer/DownloadDivision.h"

#include <algorithm>
#include <cassert>

#include "engine/src/peer/PeerSession.h"

namespace nexlo {

std::vector<ChunkRange> DivideChunks(int64_t chunks, std::size_t peers) {
    std::vector<ChunkRange> ranges;
    if (peers == 0)
        return ranges;
    chunks = std::max<int64_t>(chunks, 0);
    const auto count = static_cast<int64_t>(peers);
    // Rounded up: 10 chunks over 4 peers give a share of 3, and the loop hands out 3, 3, 3 and 1.
    const int64_t share = (chunks + count - 1) / count;
    int64_t next = 0;
    for (std::size_t i = 0; i < peers; ++i) {
        const int64_t take = std::min(share, chunks - next);
        if (take > 0) {
            ranges.push_back(ChunkRange{static_cast<int32_t>(next), static_cast<int32_t>(take)});
            next += take;
        } else {
            ranges.push_back(ChunkRange{0, 0});
        }
    }
    return ranges;
}

std::optional<RangeHandover> DownloadDivision::takeOverFor(PeerSession& finished) const {
    for (PeerSession* other : m_sessions) {
        if (other != &finished && peer_state::isFailed(other->state)) {
            return RangeHandover{&finished, other,
                                 ChunkRange{other->firstChunk, other->chunkCount}};
        }
    }
    return std::nullopt;
}

std::optional<RangeHandover> DownloadDivision::spareFor(PeerSession& failed) const {
    for (PeerSession* other : m_sessions) {
        if (other != &failed && other->state == peer_state::kComplete) {
            return RangeHandover{other, &failed, ChunkRange{failed.firstChunk, failed.chunkCount}};
        }
    }
    return std::nullopt;
}

// An empty list counts as received, and lost() is true for it as well, so callers ask while
// sessions are still listed.
bool DownloadDivision::received() const {
    return std::all_of(m_sessions.begin(), m_sessions.end(), [](const PeerSession* s) {
        return s->state == peer_state::kComplete || s->state == peer_state::kTakenOver;
    });
}

bool DownloadDivision::lost() const {
    return std::none_of(m_sessions.begin(), m_sessions.end(),
                        [](const PeerSession* s) { return !peer_state::isFailed(s->state); });
}

void DownloadDivision::commit(const RangeHandover& handover) {
    // A handover from a query of this list, not yet committed.
    assert(std::find(m_sessions.begin(), m_sessions.end(), handover.released) != m_sessions.end());
    assert(std::find(m_sessions.begin(), m_sessions.end(), handover.taker) != m_sessions.end());
    // Just the list entry goes; the session object lives on until the session map removes it.
    std::erase(m_sessions, handover.released);
}

}  // namespace nexlo
