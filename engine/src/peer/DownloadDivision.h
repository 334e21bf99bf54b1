// The division of one download among the sessions of its listed peers, decided the way a piece
// picker decides: the first split of the file's chunks over the peers, and, as sessions finish
// or fail, which range passes to which session. The queries only decide; commit() changes the
// download's list, and the session map carries the decision out on the sessions themselves
// (their ranges, states and posts).
//
// Thread: WorkerThread alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/src/wire/PeerPacket.h"

namespace nexlo {

class PeerSession;

// The first split of `chunks` chunks over `peers` listed peers, in list order: each takes
// share = chunks / peers rounded up (the last one what is left); a peer beyond the last chunk
// gets the empty range (0, 0), a spare that can take over a failed range later.
std::vector<ChunkRange> DivideChunks(int64_t chunks, std::size_t peers);

// A range passing from one session of the download to another.
struct RangeHandover {
    PeerSession* taker = nullptr;     // takes the range and greets its peer again
    PeerSession* released = nullptr;  // leaves the download (and the session map)
    ChunkRange range;                 // the released session's range
};

// One download's sessions (the resource's list, in creation order), not owned.
class DownloadDivision {
public:
    explicit DownloadDivision(std::vector<PeerSession*>& sessions) : m_sessions(sessions) {}

    // `finished` has received its whole range: the first failed session whose range it is to
    // take over, if any.
    std::optional<RangeHandover> takeOverFor(PeerSession& finished) const;
    // `failed` has given up: the first spare or finished session to take its range, if any.
    std::optional<RangeHandover> spareFor(PeerSession& failed) const;
    // Every range is received: each session is complete or was taken over.
    bool received() const;
    // No session is trying any more: every one has failed.
    bool lost() const;

    // The released session leaves the download.
    void commit(const RangeHandover& handover);

private:
    std::vector<PeerSession*>& m_sessions;
};

}  // namespace nexlo
