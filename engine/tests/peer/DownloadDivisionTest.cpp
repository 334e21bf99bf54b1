// The division of a download among its sessions: the first split of the chunks, and which range
// passes to which session as sessions finish or fail; queries decide, only commit() changes.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "engine/src/peer/DownloadDivision.h"
#include "engine/src/peer/PeerSession.h"

namespace nexlo {
namespace {

using namespace peer_state;

// ChunkRange brings no comparison of its own, so the tests supply one over both fields.
bool operator==(const ChunkRange& a, const ChunkRange& b) {
    return a.firstChunk == b.firstChunk && a.chunkCount == b.chunkCount;
}

// The share is chunks / peers rounded up: 10 over 3 gives 4, hence 4, 4 and the remaining 2. With
// 6 over 4 the share is 2 and three peers use up the chunks, so the fourth gets (0, 0).
TEST(DivideChunks, SharesAreRoundedUpAndPeersBeyondTheLastChunkAreSpares) {
    struct Case {
        int64_t chunks;
        std::size_t peers;
        std::vector<ChunkRange> ranges;
    };
    const Case cases[] = {
        {4, 3, {{0, 2}, {2, 2}, {0, 0}}},  // a 100000-byte file over 3 peers: the third is a spare
        {10, 3, {{0, 4}, {4, 4}, {8, 2}}},
        {6, 4, {{0, 2}, {2, 2}, {4, 2}, {0, 0}}},
        {1, 5, {{0, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
        {5, 1, {{0, 5}}},
        {0, 2, {{0, 0}, {0, 0}}},  // an empty file: nothing to fetch
        {7, 0, {}},
    };
    for (const Case& c : cases) {
        const std::vector<ChunkRange> ranges = DivideChunks(c.chunks, c.peers);
        // The sizes have to match before the loop indexes both lists.
        ASSERT_EQ(ranges.size(), c.ranges.size()) << c.chunks << " over " << c.peers;
        for (std::size_t i = 0; i < ranges.size(); ++i)
            EXPECT_TRUE(ranges[i] == c.ranges[i]) << c.chunks << " over " << c.peers << ", " << i;
    }
}

// Sessions in the given states, each with the range (i * 10, i + 1) so a handover shows whose
// range moves.
struct Download {
    // The list holds pointers into the vector, which therefore gets its full size first and is not
    // resized afterwards. Session 2, for example, holds first chunk 20 and a count of 3.
    explicit Download(const std::vector<int32_t>& states) : sessions(states.size()) {
        for (std::size_t i = 0; i < states.size(); ++i) {
            sessions[i].state = states[i];
            sessions[i].firstChunk = static_cast<int32_t>(i * 10);
            sessions[i].chunkCount = static_cast<int32_t>(i + 1);
            list.push_back(&sessions[i]);
        }
    }
    // Turns a session back into its position for comparing with a table; null gives -1, the
    // tables' mark for no handover.
    int indexOf(const PeerSession* session) const {
        return session == nullptr ? -1 : static_cast<int>(session - sessions.data());
    }
    std::vector<PeerSession> sessions;
    std::vector<PeerSession*> list;
};

// takeOverFor() looks for a range the finished session can work on next, received() tells whether
// the whole file is in. Both are asked for each row, because with nothing to take the file may be
// complete or others may still be busy.
TEST(DownloadDivision, AFinishedSessionTakesOverTheFirstFailedRange) {
    struct Case {
        const char* what;
        std::vector<int32_t> states;  // session 0 has just finished
        int released;                 // -1: no handover
        bool received;
    };
    const Case cases[] = {
        {"the first failed one in list order",
         {kComplete, kReceiving, kFailed, kRefused},
         2,
         false},
        {"refusals count as failures", {kComplete, kRefused7}, 1, false},
        {"others still receiving: nothing to take", {kComplete, kReceiving, kHelloSent}, -1, false},
        {"all complete or taken over: the file is in",
         {kComplete, kComplete, kTakenOver},
         -1,
         true},
        {"a taken-over session is not taken again", {kComplete, kTakenOver}, -1, true},
    };
    for (const Case& c : cases) {
        Download d(c.states);
        DownloadDivision division(d.list);
        std::optional<RangeHandover> handover = division.takeOverFor(d.sessions[0]);
        EXPECT_EQ(d.indexOf(handover ? handover->released : nullptr), c.released) << c.what;
        EXPECT_EQ(division.received(), c.received) << c.what;
        if (!handover)
            continue;
        EXPECT_EQ(handover->taker, &d.sessions[0]) << c.what;
        // Session 0 must be offered the released session's range and not its own: releasing
        // session 2 gives first chunk 20 and count 3.
        EXPECT_EQ(handover->range.firstChunk, c.released * 10) << c.what;
        EXPECT_EQ(handover->range.chunkCount, c.released + 1) << c.what;
        EXPECT_EQ(d.list.size(), c.states.size()) << "a query changes nothing: " << c.what;
    }
}

// The reverse question: spareFor() looks for a completed session to take the failed one's range.
// lost() is true in the rows where each session has failed; one that is still trying is enough to
// keep it false.
TEST(DownloadDivision, AFailedRangeGoesToTheFirstSpareOrTheDownloadIsLost) {
    struct Case {
        const char* what;
        std::vector<int32_t> states;  // session 0 has just failed
        int taker;                    // -1: no handover
        bool lost;
    };
    const Case cases[] = {
        {"the first spare in list order", {kFailed, kReceiving, kComplete, kComplete}, 2, false},
        {"no spare, others trying: it waits", {kFailed, kReceiving, kHelloDue}, -1, false},
        {"a taken-over session is no spare", {kFailed, kTakenOver, kRangeSent}, -1, false},
        {"every session failed", {kFailed, kRefused, kRefused6}, -1, true},
        {"alone and failed", {kRefused}, -1, true},
    };
    for (const Case& c : cases) {
        Download d(c.states);
        DownloadDivision division(d.list);
        std::optional<RangeHandover> handover = division.spareFor(d.sessions[0]);
        EXPECT_EQ(d.indexOf(handover ? handover->taker : nullptr), c.taker) << c.what;
        EXPECT_EQ(division.lost(), c.lost) << c.what;
        if (!handover)
            continue;
        EXPECT_EQ(handover->released, &d.sessions[0]) << c.what;
        // The failed session is number 0, whose range is (0 * 10, 0 + 1).
        EXPECT_EQ(handover->range.firstChunk, 0) << c.what;
        EXPECT_EQ(handover->range.chunkCount, 1) << c.what;
    }
}

TEST(DownloadDivision, CommitTakesTheReleasedSessionOutAndKeepsTheOrder) {
    Download d({kComplete, kFailed, kReceiving, kFailed});
    DownloadDivision division(d.list);
    std::optional<RangeHandover> first = division.takeOverFor(d.sessions[0]);
    ASSERT_TRUE(first);
    // Removes session 1 from d.list itself, since the division works on the caller's list and not
    // on a copy.
    division.commit(*first);
    EXPECT_EQ(d.list, (std::vector<PeerSession*>{&d.sessions[0], &d.sessions[2], &d.sessions[3]}));
    // The next finished session finds the other failed one.
    d.sessions[2].state = kComplete;
    // Session 1 has left the list, so the search now reaches session 3, although both had failed.
    std::optional<RangeHandover> second = division.takeOverFor(d.sessions[2]);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->released, &d.sessions[3]);
}

}  // namespace
}  // namespace nexlo
