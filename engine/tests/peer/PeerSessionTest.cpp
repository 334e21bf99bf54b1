// Peer transfer sessions against a fake worker: protocol time is the fake's clock, packets and
// posts are recorded, and whole transfers run between several session maps on an in-memory
// network.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "engine/tests/peer/PeerTestSupport.h"

namespace nexlo {
namespace {

using namespace test;
using namespace peer_state;

// Peers are passed to createDownloads() as the first n of this table, so an index here is also the
// position in the file's session list.
const PeerAddress kPeers[5] = {
    {Ipv4("10.0.1.1"), Port(5001)}, {Ipv4("10.0.1.2"), Port(5002)}, {Ipv4("10.0.1.3"), Port(5003)},
    {Ipv4("10.0.1.4"), Port(5004)}, {Ipv4("10.0.1.5"), Port(5005)},
};

// A session is found by kind, address and port together; the same peer under the other kind is a
// different session.
SessionKey keyOf(uint8_t kind, const PeerAddress& peer) {
    return SessionKey{kind, peer.address, peer.port};
}

// Counts what is in services.sent, which grows until a test clears it, so a count covers the time
// since the last clear. A null peer counts packets to all addresses.
std::size_t countSent(const FakeWorkerServices& services, uint8_t command,
                      const PeerAddress* to = nullptr) {
    return static_cast<std::size_t>(
        std::count_if(services.sent.begin(), services.sent.end(), [&](const SentPacket& p) {
            return p.command() == command &&
                   (to == nullptr || (p.address == to->address && p.port == to->port));
        }));
}

// Piece numbers (over the file) of the piece data packets sent.
std::vector<int64_t> sentPieces(const FakeWorkerServices& services, bool immediate) {
    // The immediate flag tells two ways of sending apart: data pumped through the send queue
    // carries it, direct answers to a request or an acknowledgement do not. Packets of other
    // commands drop out because readPieceData() returns false for them.
    std::vector<int64_t> numbers;
    for (const SentPacket& p : services.sent) {
        PieceData piece;
        if (p.immediate == immediate && readPieceData(p.bytes.data(), p.bytes.size(), piece))
            numbers.push_back(int64_t{piece.chunk} * 64 + piece.piece);
    }
    return numbers;
}

// Hands a packet to the sessions as if it had just arrived from that address. It is handled before
// the call returns: answers are then in services.sent, while messages wait in services.posts until
// deliverPosts().
void deliver(DrivenSessions& sessions, uint32_t address, uint16_t port, const PeerPacket& packet) {
    DatagramPtr datagram = MakeDatagram(address, port, packet);
    sessions.onDatagram(*datagram);
}
void deliver(DrivenSessions& sessions, const PeerAddress& from, const PeerPacket& packet) {
    deliver(sessions, from.address, from.port, packet);
}
void deliverBytes(DrivenSessions& sessions, const PeerAddress& from,
                  const std::vector<uint8_t>& bytes) {
    DatagramPtr datagram = MakeDatagram(from.address, from.port, bytes);
    sessions.onDatagram(*datagram);
}

HandshakeBlock describing(uint8_t kind, int32_t size) {
    HandshakeBlock block;
    block.kind = kind;
    block.fileSize = size;
    return block;
}

// ---- Dividing an offer ----------------------------------------------------------------------

struct DivisionCase {
    int32_t size;
    std::size_t peers;
    std::vector<std::pair<int32_t, int32_t>> ranges;  // first chunk, chunk count; (0, 0) spare
};

class OfferDivision : public ::testing::TestWithParam<DivisionCase> {};

TEST_P(OfferDivision, ChunksAreSharedInListOrderWithSparesLast) {
    const DivisionCase& c = GetParam();
    FakeWorkerServices services;
    DrivenSessions sessions(services);
    FileResource* file = services.prepareDownloadOf(0, PatternFile(c.size), "2.0");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(sessions.createDownloads(*file, kPeers, c.peers));
    ASSERT_EQ(sessions.downloadSessions(0).size(), c.peers);
    for (std::size_t i = 0; i < c.peers; ++i) {
        const PeerSession* s = sessions.find(keyOf(0, kPeers[i]));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(sessions.downloadSessions(0)[i], s) << "sessions are listed in creation order";
        EXPECT_EQ(s->role, PeerRole::Downloading);
        EXPECT_EQ(s->firstChunk, c.ranges[i].first) << "peer " << i;
        EXPECT_EQ(s->chunkCount, c.ranges[i].second) << "peer " << i;
        EXPECT_EQ(s->state, c.ranges[i].second > 0 ? kHelloDue : kComplete) << "peer " << i;
        EXPECT_EQ(s->lastIndex, file->pieceCount() - 1);
    }
}

// The chunk counts are 4, 9, 1 and 6. The last case needs a sixth chunk for one byte, and in the
// second the fifth peer gets the single chunk left after four shares of 2.
INSTANTIATE_TEST_SUITE_P(
    Offers, OfferDivision,
    ::testing::Values(DivisionCase{100000, 3, {{0, 2}, {2, 2}, {0, 0}}},
                      DivisionCase{9 * 32768, 5, {{0, 2}, {2, 2}, {4, 2}, {6, 2}, {8, 1}}},
                      DivisionCase{1000, 2, {{0, 1}, {0, 0}}},
                      DivisionCase{5 * 32768 + 1, 1, {{0, 6}}}),
    [](const ::testing::TestParamInfo<DivisionCase>& info) {
        return std::to_string(info.param.size) + "Bytes" + std::to_string(info.param.peers) +
               "Peers";
    });

// 100000 / 512 rounds up to 196 pieces. The second range starts at chunk 2, piece 2 * 64 = 128;
// two chunks would hold 128 pieces, but the file ends after 68 of them. rangeEnd() lies one past
// the last piece, and low starts at the first piece of the range, not at 0.
TEST(OfferDivision, SecondRangeOfTheHundredThousandByteFileHoldsPieces128To195) {
    FakeWorkerServices services;
    DrivenSessions sessions(services);
    FileResource* file = services.prepareDownloadOf(0, PatternFile(100000), "2.0");
    ASSERT_TRUE(sessions.createDownloads(*file, kPeers, 3));
    EXPECT_EQ(file->pieceCount(), 196);
    const PeerSession* second = sessions.find(keyOf(0, kPeers[1]));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->first, 128);
    EXPECT_EQ(second->count, 68);
    EXPECT_EQ(second->rangeEnd() - 1, 195);
    EXPECT_EQ(second->pieceMap.size(), 68u);
    EXPECT_EQ(second->low, 128);
}

TEST(OfferDivision, NoPeersMeansNoDownload) {
    FakeWorkerServices services;
    DrivenSessions sessions(services);
    FileResource* file = services.prepareDownloadOf(0, PatternFile(1000), "2.0");
    EXPECT_FALSE(sessions.createDownloads(*file, kPeers, 0));
    EXPECT_EQ(sessions.size(), 0u);
}

TEST(SessionMap, TicksVisitKindThenSignedAddressThenPort) {
    FakeWorkerServices services;
    DrivenSessions sessions(services);
    // The address counts as a signed integer of its stored bytes, so the order is not the
    // dotted order.
    const PeerAddress peers[] = {
        {Ipv4("10.0.0.9"), Port(7)}, {Ipv4("200.0.0.1"), Port(9)}, {Ipv4("10.0.0.9"), Port(3)}};
    FileResource* file = services.prepareDownloadOf(1, PatternFile(1000), "2.0");
    ASSERT_TRUE(sessions.createDownloads(*file, peers, 3));
    std::vector<SessionKey> keys;
    for (const PeerSession* s : sessions.inKeyOrder())
        keys.push_back(s->key);
    std::vector<SessionKey> expected = {keyOf(1, peers[0]), keyOf(1, peers[1]), keyOf(1, peers[2])};
    std::sort(expected.begin(), expected.end(), [](const SessionKey& a, const SessionKey& b) {
        auto asSigned = [](uint32_t v) { return static_cast<int32_t>(v); };
        uint16_t pa = a.port;
        uint16_t pb = b.port;
        return asSigned(a.address) != asSigned(b.address)
                   ? asSigned(a.address) < asSigned(b.address)
                   : pa < pb;
    });
    EXPECT_EQ(keys, expected);
}

// ---- Time-outs and take-over ----------------------------------------------------------------

class SilentPeers : public ::testing::Test {
protected:
    // Three peers that do not answer share four chunks: two get ranges of two chunks, the third is
    // the spare. start marks second 0 for runUntil().
    void SetUp() override {
        file = services.prepareDownloadOf(0, PatternFile(100000), "2.0");
        ASSERT_TRUE(sessions.createDownloads(*file, kPeers, 3));
        start = services.now;
    }
    // One tick per protocol second, with everything posted handled before the next.
    void runUntil(int64_t second) {
        // Stops with the clock at the requested second. A later call therefore ticks that second
        // once more before moving on: runUntil(18) after runUntil(17) begins with another tick at
        // 17.
        while (services.now <= start + second) {
            sessions.onTick();
            services.deliverPosts(sessions);
            if (services.now == start + second)
                break;
            ++services.now;
        }
    }
    FakeWorkerServices services;
    // Works on services by reference, so services is declared first and outlives it.
    DrivenSessions sessions{services};
    FileResource* file = nullptr;
    int64_t start = 0;
};

TEST_F(SilentPeers, UnansweredHelloFailsAfterEighteenSecondsAndTheSpareTakesOver) {
    runUntil(17);
    const PeerSession* first = sessions.find(keyOf(0, kPeers[0]));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->state, kHelloSent);
    EXPECT_EQ(countSent(services, kPeerHello, &kPeers[0]), 3u) << "hello at 0, 6 and 12 s";

    runUntil(18);
    EXPECT_EQ(sessions.find(keyOf(0, kPeers[0])), nullptr) << "taken over and removed";
    const PeerSession* spare = sessions.find(keyOf(0, kPeers[2]));
    ASSERT_NE(spare, nullptr);
    EXPECT_EQ(spare->state, kHelloDue);
    EXPECT_EQ(spare->firstChunk, 0);
    EXPECT_EQ(spare->chunkCount, 2);
    EXPECT_EQ(spare->count, 128);
    // The second peer failed in the same tick, with no spare left: it waits, failed.
    const PeerSession* second = sessions.find(keyOf(0, kPeers[1]));
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(isFailed(second->state));
    EXPECT_EQ(sessions.downloadSessions(0).size(), 2u);

    services.sent.clear();
    runUntil(19);
    EXPECT_EQ(countSent(services, kPeerHello, &kPeers[2]), 1u) << "the spare greets its peer";
    EXPECT_EQ(services.download(0), file);
    EXPECT_TRUE(services.lost.empty());
    EXPECT_TRUE(services.installs.empty());
}

TEST_F(SilentPeers, WhenEveryPeerFailsTheDownloadIsGivenUpOnce) {
    runUntil(36);
    EXPECT_NE(services.download(0), nullptr) << "the spare still tries";
    runUntil(37);
    EXPECT_EQ(services.download(0), nullptr);
    EXPECT_EQ(services.lost, std::vector<uint8_t>{0});
    EXPECT_EQ(sessions.size(), 0u) << "every session of the file is removed";
    // Nothing of the freed file is touched any more.
    runUntil(60);
}

TEST(DownloadTimeouts, FifthSilentPeriodWhileReceivingFails) {
    FakeWorkerServices services;
    DrivenSessions sessions(services);
    FileResource* file = services.prepareDownloadOf(0, PatternFile(100000), "2.0");
    ASSERT_TRUE(sessions.createDownloads(*file, kPeers, 1));
    sessions.onTick();  // hello
    deliver(sessions, kPeers[0], makeHelloReply(0, describing(0, 100000)));
    uint8_t bytes[512] = {};
    deliver(sessions, kPeers[0], makePieceData(0, {0, 0}, bytes, 512));
    PeerSession* s = sessions.find(keyOf(0, kPeers[0]));
    ASSERT_EQ(s->state, kReceiving);
    // Silence counts from the last packet taken, the piece delivered just above; the clock has not
    // moved since.
    const int64_t quiet = services.now;
    std::size_t acks = 0;
    for (int64_t t = quiet; t <= quiet + 30 && !isFailed(s->state); ++t) {
        services.now = t;
        services.sent.clear();
        sessions.onTick();
        acks += countSent(services, kPeerAck);
        if (isFailed(s->state)) {
            EXPECT_EQ(t - quiet, 30) << "four re-acknowledgements at 6, 12, 18, 24 s, then fail";
        }
    }
    EXPECT_TRUE(isFailed(s->state));
    // At least, not exactly: the first tick may also send the regular acknowledgement of piece 0.
    EXPECT_GE(acks, 4u);
    services.dropPosts();
}

// ---- Uploading side: the send window --------------------------------------------------------

class Uploader : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(services.installLocalFile(0, contents, "2.0"));
        services.serving = true;
        deliver(sessions, downloader, makeHello(0, describing(0, 100000)));
        session = sessions.find(keyOf(0, downloader));
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(session->state, kRangeSent);
        ASSERT_EQ(countSent(services, kPeerHelloReply, &downloader), 1u);
        deliver(sessions, downloader, makeRange(0, {0, 2}));
        ASSERT_EQ(session->state, kReceiving);
        services.deliverPosts(sessions);
    }
    std::vector<uint8_t> contents = PatternFile(100000);
    PeerAddress downloader{Ipv4("10.0.2.2"), Port(6000)};
    FakeWorkerServices services;
    DrivenSessions sessions{services};
    PeerSession* session = nullptr;
};

// Pieces 0 to 32 go out with nothing acknowledged, then next is 33 and the session pauses. A
// paused session also leaves the send queue; the acknowledgement that opens the window has to put
// it back.
TEST_F(Uploader, SendsThirtyThreePiecesThenPausesUntilAcknowledged) {
    std::vector<int64_t> expected(33);
    for (int64_t i = 0; i < 33; ++i)
        expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(sentPieces(services, true), expected);
    EXPECT_TRUE(session->paused);
    EXPECT_EQ(session->next, 33);
    EXPECT_EQ(sessions.sendQueueLength(), 0u);
    // The data is the file's.
    const SentPacket& piece5 = *std::find_if(
        services.sent.begin(), services.sent.end(),
        [](const SentPacket& p) { return p.immediate && p.bytes[8] == 5 && p.bytes[4] == 0; });
    // Data starts at offset 12, after the 4-byte header and two 4-byte numbers. Piece 5 of chunk 0
    // covers file bytes 2560 to 3071.
    EXPECT_TRUE(std::equal(contents.begin() + 5 * 512, contents.begin() + 6 * 512,
                           piece5.bytes.begin() + 12));
}

// What counts is next minus the highest acknowledged piece. At 33 - 1 = 32 the answer is one
// resend of piece 33, and next stays. At 33 - 2 = 31 sending resumes: 33 and 34 go out, and 35 - 2
// = 33 closes the window again.
TEST_F(Uploader, AcknowledgementLeavingThirtyTwoOrMoreUnacknowledgedResendsNextWithoutAdvancing) {
    struct Step {
        int32_t ack;
        std::vector<int64_t> resent;    // sent at once in answer
        std::vector<int64_t> windowed;  // sent through the queue afterwards
        int64_t nextAfter;
    };
    const Step steps[] = {
        {0, {33}, {}, 33},      // 33 unacknowledged
        {1, {33}, {}, 33},      // 32 unacknowledged: still the window's edge
        {2, {}, {33, 34}, 35},  // 31: the window opens again, two pieces fit
        {1, {35}, {}, 35},      // an older one does not move low back: 33 again
    };
    for (const Step& step : steps) {
        services.sent.clear();
        deliver(sessions, downloader, makeAck(0, step.ack));
        EXPECT_EQ(sentPieces(services, false), step.resent) << "ack " << step.ack;
        services.deliverPosts(sessions);
        EXPECT_EQ(sentPieces(services, true), step.windowed) << "ack " << step.ack;
        EXPECT_EQ(session->next, step.nextAfter) << "ack " << step.ack;
    }
}

// Acknowledging 0, 30, 60, 90 and 120 leaves next at 33, 63, 93, 123 and finally 128, the end of
// the two-chunk range. The limit of 200 stops the loop should the state not change.
TEST_F(Uploader, WholeRangeSentEndsWithRangeSentAndRepeatsIt) {
    // Acknowledge everything up to the range end: the queue sends the rest, then "9".
    for (int32_t ack = 0; session->state == kReceiving && ack < 200; ack += 30) {
        deliver(sessions, downloader, makeAck(0, ack));
        services.deliverPosts(sessions);
    }
    EXPECT_EQ(session->state, kAllSent);
    EXPECT_EQ(session->next, 128);
    std::vector<int64_t> pieces = sentPieces(services, true);
    EXPECT_EQ(pieces.back(), 127);
    EXPECT_EQ(*std::max_element(pieces.begin(), pieces.end()), 127) << "nothing past the range";
    EXPECT_EQ(countSent(services, kPeerRangeSent), 1u);
    // "9" again after more than 5 s, twice, then back to sending state.
    for (int i = 1; i <= 3; ++i) {
        services.now += 6;
        sessions.onTick();
    }
    // One packet when the range was done and two repeats; the third tick sends none.
    EXPECT_EQ(countSent(services, kPeerRangeSent), 3u);
    EXPECT_EQ(session->state, kReceiving);
}

// Covers a queue that holds a session while no message is under way to drive it, which would stall
// the upload if the tick did not post one.
TEST_F(Uploader, LostSendNextIsPostedAgainOnTheNextTick) {
    services.sent.clear();
    services.failPosts = true;
    deliver(sessions, downloader, makeAck(0, 20));  // opens the window; its 2036 is lost
    services.failPosts = false;
    // Put the session into the queue with a lost 2037.
    services.failPosts = true;
    // Handled directly instead of through the post queue: the session enters the send queue, and
    // the follow-up message it posts is lost.
    sessions.onMessage(ThreadMessage{kMsgSendReady, session->serial, 0, {}});
    services.failPosts = false;
    EXPECT_EQ(sessions.sendQueueLength(), 1u);
    services.deliverPosts(sessions);
    EXPECT_TRUE(sentPieces(services, true).empty()) << "nothing drives the queue yet";
    sessions.onTick();
    services.deliverPosts(sessions);
    EXPECT_FALSE(sentPieces(services, true).empty()) << "the tick restarts the queue";
}

TEST_F(Uploader, AcknowledgementsThatOpenTheWindowQueueTheSessionOnlyOnce) {
    // Three acknowledgements in a row each open the window and each post 2036. Queued once, the
    // session keeps one turn in the round; queued per acknowledgement (the first engines' rule)
    // it would take three turns for every one of a session whose peer acknowledges per tick.
    for (bool described : {false, true}) {
        FakeWorkerServices services;
        DrivenSessions sessions(services);
        sessions.setDescribedRhythm(described);
        ASSERT_TRUE(services.installLocalFile(0, contents, "2.0"));
        services.serving = true;
        deliver(sessions, downloader, makeHello(0, describing(0, 100000)));
        deliver(sessions, downloader, makeRange(0, {0, 3}));
        services.deliverPosts(sessions);
        ASSERT_TRUE(sessions.find(keyOf(0, downloader))->paused);
        for (int32_t ack : {10, 11, 12})
            deliver(sessions, downloader, makeAck(0, ack));
        ASSERT_EQ(services.posts.size(), 3u);
        services.deliverPosts(sessions, 3);  // the three 2036, not the 2037 they post
        EXPECT_EQ(sessions.sendQueueLength(), described ? 3u : 1u) << "described " << described;
        services.deliverPosts(sessions);
        EXPECT_EQ(sessions.find(keyOf(0, downloader))->next, 12 + 33) << "window full again";
        EXPECT_EQ(sessions.sendQueueLength(), 0u);
    }
}

// A number is formed as chunk * 64 + piece and checked as a whole, so {0, 127} is another name for
// chunk 1 piece 63. Single pieces are bounded by the session's range, chunks 0 and 1, while a
// whole chunk is bounded by the end of the file.
TEST_F(Uploader, PieceRequestsAreAnsweredOnlyInsideTheFile) {
    struct Request {
        int32_t chunk;
        int32_t piece;
        std::vector<int64_t> answered;
    };
    const Request requests[] = {
        {1, 3, {67}},         {0, 127, {127}},  // the range's last piece
        {2, 0, {}},                             // beyond the range's last index
        {-1, 5, {}},                            // negative number
        {INT_MAX, 63, {}},                      // would overflow 32 bits
        {INT_MIN, 0, {}},     {0, INT_MIN, {}},
        {4, kWholeChunk, {}},  // no piece of chunk 4 is in the 196-piece file
    };
    for (const Request& r : requests) {
        services.sent.clear();
        deliver(sessions, downloader, makePieceRequest(0, {r.chunk, r.piece}));
        EXPECT_EQ(sentPieces(services, false), r.answered) << r.chunk << "/" << r.piece;
    }
    // A whole chunk stops at the end of the file: chunk 3 holds pieces 192..195 only.
    services.sent.clear();
    deliver(sessions, downloader, makePieceRequest(0, {3, kWholeChunk}));
    // Chunk 3 would run to piece 255, but the last of the 196 pieces is 195. It lies outside the
    // range the peer asked for and is answered all the same.
    EXPECT_EQ(sentPieces(services, false), (std::vector<int64_t>{192, 193, 194, 195}));
}

TEST(UploaderTimeouts, EachWaitingStateGivesUpAfterItsOwnSilence) {
    struct Case {
        const char* what;
        int steps;            // 0 hello only, 1 hello and range, -1 then an idle keep-alive
        int64_t failsAfter;   // seconds of silence
        std::size_t replies;  // hello replies sent in all
    };
    const Case cases[] = {
        {"waiting for a hello after an idle keep-alive", -1, 36, 1},
        {"hello reply unanswered", 0, 30, 5},
        {"sending, no acknowledgement", 1, 31, 1},
    };
    for (const Case& c : cases) {
        FakeWorkerServices services;
        DrivenSessions sessions(services);
        ASSERT_TRUE(services.installLocalFile(0, PatternFile(100000), "1.0"));
        services.serving = true;
        const PeerAddress peer = kPeers[0];
        deliver(sessions, peer, makeHello(0, describing(0, 100000)));
        if (c.steps >= 1) {
            deliver(sessions, peer, makeRange(0, {0, 1}));
            services.deliverPosts(sessions);
        }
        if (c.steps < 0) {
            deliver(sessions, peer, makeRange(0, {0, 1}));
            services.deliverPosts(sessions);
            deliver(sessions, peer, makeIdle(0));
            ASSERT_EQ(sessions.find(keyOf(0, peer))->state, kHelloDue);
        }
        const PeerSession* s = sessions.find(keyOf(0, peer));
        const int64_t start = services.now;
        int64_t failedAt = -1;
        for (int64_t t = start; t <= start + 60 && failedAt < 0; ++t) {
            services.now = t;
            sessions.onTick();
            if (isFailed(s->state))
                failedAt = t - start;
        }
        EXPECT_EQ(failedAt, c.failsAfter) << c.what;
        EXPECT_EQ(countSent(services, kPeerHelloReply), c.replies) << c.what;
        // A failed upload goes at once: neither its memory nor its ticks stay behind.
        services.deliverPosts(sessions);
        EXPECT_EQ(sessions.size(), 0u) << c.what;
    }
}

TEST(UploaderBounds, StrangersOpenOnlyTheirShareOfUploadsAndTheOldestUnservedGiveWay) {
    FakeWorkerServices services;
    DrivenSessions sessions(services);
    ASSERT_TRUE(services.installLocalFile(0, PatternFile(100000), "1.0"));
    services.serving = true;
    const PeerPacket hello = makeHello(0, describing(0, 100000));
    auto from = [](int network, int host, int port) {
        return PeerAddress{htonl(0x0A000000u | uint32_t(network) << 8 | uint32_t(host)),
                           Port(static_cast<uint16_t>(port))};
    };
    // One address, many ports; then one /24 network, many addresses.
    for (int port = 1; port <= 20; ++port)
        deliver(sessions, from(0, 1, port), hello);
    EXPECT_EQ(sessions.uploadCount(), kMaxUploadsPerAddress);
    services.now += 1;
    for (int host = 2; host < 120; ++host)
        deliver(sessions, from(0, host, 1), hello);
    EXPECT_EQ(sessions.uploadCount(), kMaxUploadsPerNetwork);
    // New sessions a second, from networks of their own.
    services.now += 1;
    for (int network = 1; network <= 100; ++network)
        deliver(sessions, from(network, 1, 1), hello);
    EXPECT_EQ(sessions.uploadCount(), kMaxUploadsPerNetwork + kMaxNewUploadsPerSecond);
    // A session under way keeps its place; the oldest unserved give way to new ones.
    const PeerAddress served = from(1, 1, 1);
    deliver(sessions, served, makeRange(0, {0, 1}));
    services.deliverPosts(sessions);
    ASSERT_EQ(sessions.find(keyOf(0, served))->state, kReceiving);
    for (int network = 101; network < 101 + 40; ++network) {
        services.now += 1;
        for (int host = 1; host <= kMaxNewUploadsPerSecond; ++host)
            deliver(sessions, from(network, host, 1), hello);
    }
    EXPECT_EQ(sessions.uploadCount(), kMaxUploadSessions);
    EXPECT_NE(sessions.find(keyOf(0, served)), nullptr) << "a transfer under way was dropped";
    EXPECT_EQ(sessions.find(keyOf(0, from(0, 1, 1))), nullptr) << "the oldest stayed";
    EXPECT_NE(sessions.find(keyOf(0, from(140, kMaxNewUploadsPerSecond, 1))), nullptr);
}

TEST(UploaderRanges, RangesFromThePeerNeverReachPastTheFile) {
    struct Case {
        int32_t firstChunk;
        int32_t chunkCount;
        int64_t first;
        int64_t count;
    };
    const Case cases[] = {
        {3, 10, 192, 4},      {0, INT_MAX, 0, 196}, {-5, 2, 0, 0},
        {INT_MAX, 1, 196, 0}, {1, -3, 64, 0},       {4, 1, 196, 0},
    };
    for (const Case& c : cases) {
        FakeWorkerServices services;
        DrivenSessions sessions(services);
        ASSERT_TRUE(services.installLocalFile(0, PatternFile(100000), "2.0"));
        services.serving = true;
        const PeerAddress peer{Ipv4("10.0.2.2"), Port(6000)};
        deliver(sessions, peer, makeHello(0, describing(0, 100000)));
        deliver(sessions, peer, makeRange(0, {c.firstChunk, c.chunkCount}));
        const PeerSession* s = sessions.find(keyOf(0, peer));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->first, c.first) << c.firstChunk << "," << c.chunkCount;
        EXPECT_EQ(s->count, c.count) << c.firstChunk << "," << c.chunkCount;
        // Drive the queue with acknowledgements of everything; every piece sent is in the file.
        deliver(sessions, peer, makeAck(0, INT_MAX));
        services.deliverPosts(sessions);
        for (int64_t n : sentPieces(services, true)) {
            EXPECT_GE(n, c.first);
            EXPECT_LT(n, c.first + c.count);
        }
        EXPECT_EQ(static_cast<int64_t>(sentPieces(services, true).size()), c.count);
    }
}

TEST(UploaderCreation, OnlyAHelloWhileServingAFileThatIsHeldCreatesASession) {
    const PeerAddress peer{Ipv4("10.0.2.2"), Port(6000)};
    struct Case {
        bool serving;
        uint8_t kind;
        std::size_t length;  // bytes of the hello sent; 0 for the whole packet
        bool created;
    };
    // Nothing reads the hello's handshake block, so a short one (down to the bare header) is
    // answered like a whole one.
    const Case cases[] = {
        {true, 0, 0, true},  {false, 0, 0, false}, {true, 1, 0, false}, {true, 7, 0, false},
        {true, 0, 40, true}, {true, 0, 4, true},   {true, 0, 3, false},
    };
    for (const Case& c : cases) {
        FakeWorkerServices services;
        DrivenSessions sessions(services);
        ASSERT_TRUE(services.installLocalFile(0, PatternFile(3000), "2.0"));
        services.serving = c.serving;
        PeerPacket hello = makeHello(c.kind, describing(c.kind, 3000));
        std::vector<uint8_t> bytes(hello.data(), hello.data() + (c.length ? c.length : hello.size));
        deliverBytes(sessions, peer, bytes);
        EXPECT_EQ(sessions.size(), c.created ? 1u : 0u)
            << "serving " << c.serving << " kind " << int(c.kind) << " length " << c.length;
        EXPECT_EQ(countSent(services, kPeerHelloReply), c.created ? 1u : 0u);
        if (c.created) {
            // The reply describes the served file whatever the hello held.
            HandshakeBlock reply;
            ASSERT_TRUE(readHandshake(services.sent.back().bytes.data(),
                                      services.sent.back().bytes.size(), reply));
            EXPECT_EQ(reply.fileSize, 3000);
        }
    }
}

// ---- Downloading side: what a peer may send -------------------------------------------------

class Receiving : public ::testing::Test {
protected:
    // Two peers share four chunks, two each. Both are greeted but the first alone answers, so its
    // session waits for data in kRangeSent while the other still waits for a reply.
    void SetUp() override {
        file = services.prepareDownloadOf(0, PatternFile(100000), "2.0");
        ASSERT_TRUE(sessions.createDownloads(*file, kPeers, 2));
        sessions.onTick();
        deliver(sessions, kPeers[0], makeHelloReply(0, describing(0, 100000)));
        session = sessions.find(keyOf(0, kPeers[0]));
        ASSERT_EQ(session->state, kRangeSent);
        ASSERT_EQ(countSent(services, kPeerRange, &kPeers[0]), 1u);
    }
    void piece(int32_t chunk, int32_t number, uint8_t fill) {
        std::vector<uint8_t> bytes(512, fill);
        deliver(sessions, kPeers[0], makePieceData(0, {chunk, number}, bytes.data(), 512));
    }
    FakeWorkerServices services;
    DrivenSessions sessions{services};
    FileResource* file = nullptr;
    PeerSession* session = nullptr;  // range chunks 0 and 1 (pieces 0..127)
};

// Chunk and piece are checked on their own before they are combined. {0, 64} would work out as 64
// and {1, -1} as 63, both inside the range, yet they are refused. {2, 0} is piece 128 and belongs
// to the second peer's session.
TEST_F(Receiving, PiecesOutsideTheRangeOrAlreadyHeldAreNotWritten) {
    piece(0, 0, 0xAA);
    ASSERT_EQ(session->state, kReceiving);
    struct Bad {
        int32_t chunk;
        int32_t piece;
    };
    const Bad bad[] = {{2, 0},  {3, 3},        {0, 64},      {1, -1},
                       {-1, 0}, {INT_MAX, 63}, {INT_MIN, 0}, {0, 200}};
    for (const Bad& b : bad)
        piece(b.chunk, b.piece, 0x55);
    EXPECT_EQ(session->received, 1);
    for (int32_t i = 128; i < 196; ++i)
        EXPECT_FALSE(file->hasPiece(i)) << "another session's piece " << i;
    EXPECT_FALSE(file->hasPiece(64 + 0)) << "piece 64 is chunk 1 piece 0, not chunk 0 piece 64";
    // A second copy of a received piece does not replace the first.
    piece(0, 0, 0x11);
    EXPECT_EQ(file->contents()[0], 0xAA);
    EXPECT_EQ(session->received, 1);
    // Short piece data is dropped without effect.
    PeerPacket full = makePieceData(0, {0, 1}, std::vector<uint8_t>(512, 1).data(), 512);
    // Three hundred bytes are fewer than the 524 a full packet needs, so readPieceData() refuses
    // it.
    deliverBytes(sessions, kPeers[0], std::vector<uint8_t>(full.data(), full.data() + 300));
    EXPECT_EQ(session->received, 1);
    piece(1, 63, 0x22);
    EXPECT_EQ(session->received, 2);
    // Piece 127 is chunk 1 piece 63, the last of the range. high follows the highest piece
    // received, although those between are missing.
    EXPECT_EQ(session->high, 127);
}

TEST_F(Receiving, MissingPiecesAreRequestedAtMostOncePerSecondAndAcknowledgedInOrder) {
    for (int32_t i : {0, 1, 2, 5, 6})
        piece(0, i, static_cast<uint8_t>(i));
    services.sent.clear();
    // Pieces 3 and 4 are missing below the highest one received, 6. Nothing above 6 is asked for,
    // since it may still be on its way.
    sessions.onTick();
    std::vector<int64_t> requested;
    for (const SentPacket& p : services.sent) {
        PieceAddress at;
        if (readPieceRequest(p.bytes.data(), p.bytes.size(), at))
            requested.push_back(int64_t{at.chunk} * 64 + at.piece);
    }
    EXPECT_EQ(requested, (std::vector<int64_t>{3, 4}));
    services.sent.clear();
    sessions.onTick();  // same second: no new requests; low advances over 0..2
    EXPECT_EQ(countSent(services, kPeerPieceRequest), 0u);
    ASSERT_EQ(countSent(services, kPeerAck), 1u);
    int32_t acked = -5;
    for (const SentPacket& p : services.sent)
        readAck(p.bytes.data(), p.bytes.size(), acked);
    EXPECT_EQ(acked, 2);
    // low is the first piece still missing, one past the acknowledged one.
    EXPECT_EQ(session->low, 3);
    ++services.now;
    services.sent.clear();
    sessions.onTick();
    EXPECT_EQ(countSent(services, kPeerPieceRequest), 2u) << "asked again a second later";
}

// Half a window is 16 pieces, counted from low at the last acknowledgement. Piece 15 takes low
// from 0 to 16 and sends one. Filling the gap at 16 takes low from 16 to 40, a move of 24, and
// again sends one. The next is due when low reaches 56, with piece 55.
TEST_F(Receiving, AcknowledgesAtOnceWheneverLowHasMovedHalfAWindow) {
    // (piece delivered, acknowledgement expected right after it; -1 none)
    struct Step {
        int32_t piece;
        int32_t ack;
    };
    std::vector<Step> steps;
    for (int32_t i = 0; i < 15; ++i)
        steps.push_back({i, -1});
    steps.push_back({15, 15});  // low 16: half a window since the start
    for (int32_t i = 17; i < 40; ++i)
        steps.push_back({i, -1});  // piece 16 missing: low stays at 16
    steps.push_back({16, 39});     // low jumps to 40
    for (int32_t i = 40; i < 55; ++i)
        steps.push_back({i, -1});
    steps.push_back({55, 55});
    for (const Step& step : steps) {
        services.sent.clear();
        piece(step.piece / 64, step.piece % 64, 1);
        int32_t acked = -1;
        for (const SentPacket& p : services.sent)
            readAck(p.bytes.data(), p.bytes.size(), acked);
        EXPECT_EQ(countSent(services, kPeerAck), step.ack < 0 ? 0u : 1u) << "piece " << step.piece;
        EXPECT_EQ(acked, step.ack) << "piece " << step.piece;
    }
    // The tick acknowledges what moved since the last acknowledgement, once.
    piece(0, 56, 1);
    services.sent.clear();
    // Low has moved by one piece, too little for an acknowledgement at once, so the first tick
    // sends it and the second has nothing new.
    sessions.onTick();
    sessions.onTick();
    ASSERT_EQ(countSent(services, kPeerAck), 1u);
}

// Without the early rule 40 pieces in a row, more than two half windows, bring no acknowledgement
// until the tick, which then covers all of them in one.
TEST_F(Receiving, TheDescribedRhythmAcknowledgesOnlyOnTheTick) {
    sessions.setDescribedRhythm(true);
    services.sent.clear();
    for (int32_t i = 0; i < 40; ++i)
        piece(0, i, 1);
    EXPECT_EQ(countSent(services, kPeerAck), 0u);
    sessions.onTick();
    ASSERT_EQ(countSent(services, kPeerAck), 1u);
    int32_t acked = -1;
    for (const SentPacket& p : services.sent)
        readAck(p.bytes.data(), p.bytes.size(), acked);
    EXPECT_EQ(acked, 39);
}

TEST(ReceivingEnd, TheRangesLastPieceCompletesTheSessionAtOnceTheDescribedRhythmAtTheTick) {
    // Counts completion messages waiting in posts. The test handles none of them, so a second
    // completion would stay visible.
    auto completions = [](const FakeWorkerServices& services) {
        return std::count_if(
            services.posts.begin(), services.posts.end(), [](const ThreadMessage& m) {
                return m.number == kMsgSessionOutcome && m.wParam == kOutcomeComplete;
            });
    };
    for (bool described : {false, true}) {
        FakeWorkerServices services;
        DrivenSessions sessions(services);
        sessions.setDescribedRhythm(described);
        FileResource* file = services.prepareDownloadOf(0, PatternFile(100000), "2.0");
        ASSERT_TRUE(sessions.createDownloads(*file, kPeers, 2));
        sessions.onTick();
        deliver(sessions, kPeers[0], makeHelloReply(0, describing(0, 100000)));
        const PeerSession* session = sessions.find(keyOf(0, kPeers[0]));
        // Out of order, so the last piece to arrive is not the range's last one.
        std::vector<uint8_t> bytes(512, 1);
        // Sent from 127 down to 0, so low cannot move until the final piece closes the range in
        // one step.
        for (int32_t i = 127; i >= 0; --i)
            deliver(sessions, kPeers[0], makePieceData(0, {i / 64, i % 64}, bytes.data(), 512));
        EXPECT_EQ(completions(services), described ? 0 : 1) << "described " << described;
        EXPECT_EQ(session->state, described ? kReceiving : kComplete) << "described " << described;
        sessions.onTick();
        EXPECT_EQ(session->state, kComplete) << "described " << described;
        // After the tick both rhythms must stand at one: posted by it in the described case, not
        // repeated in the other.
        EXPECT_EQ(completions(services), 1) << "completed once, described " << described;
    }
}

// Both sizes make four chunks, so it is the size field itself, one byte off, that gives the peer
// away.
TEST_F(Receiving, HelloReplyForAnotherFileCountsAsRefusalAndTheSpareTakesOver) {
    // The second peer describes a file of another size.
    deliver(sessions, kPeers[1], makeHelloReply(0, describing(0, 99999)));
    services.deliverPosts(sessions);
    // With only two peers and both ranges live there is no spare: it waits, failed.
    const PeerSession* second = sessions.find(keyOf(0, kPeers[1]));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->state, kRefused);
    EXPECT_EQ(countSent(services, kPeerRange, &kPeers[1]), 0u);
    // The first completes its range and takes over the refused one.
    for (int32_t i = 0; i < 128; ++i)
        piece(i / 64, i % 64, 1);
    sessions.onTick();
    services.deliverPosts(sessions);
    // The taker starts over with a hello, now for chunks 2 and 3, and the refused session is
    // removed.
    EXPECT_EQ(session->state, kHelloDue);
    EXPECT_EQ(session->firstChunk, 2);
    EXPECT_EQ(sessions.find(keyOf(0, kPeers[1])), nullptr);
}

// A repeated reply can mean that the range packet was lost, so it is sent again and the session
// goes on waiting.
TEST_F(Receiving, RepeatedHelloReplyWhileWaitingForDataRepeatsTheRange) {
    deliver(sessions, kPeers[0], makeHelloReply(0, describing(0, 100000)));
    EXPECT_EQ(session->state, kRangeSent);
    EXPECT_EQ(countSent(services, kPeerRange, &kPeers[0]), 2u);
    EXPECT_TRUE(services.posts.empty()) << "no failure is reported";
}

TEST_F(Receiving, RefusalsWhileWaitingForDataFail) {
    deliver(sessions, kPeers[0], makeRangeSent(0));  // anything but piece data
    EXPECT_TRUE(isFailed(session->state));
    services.dropPosts();
}

// ---- Address opening ------------------------------------------------------------------------

// The "F" a peer whose public address is `publicAddress` sends this engine.
PeerPacket OpeningFrom(const FakeWorkerServices& services, const PeerAddress& publicAddress) {
    OpeningBlock block;
    block.peerAddress = services.localAddress().address;
    block.peerPort = services.localAddress().port;
    block.id[0] = 0x42;
    block.lastSendTime = 123;
    block.expiryTime = 133;
    block.publicAddress = publicAddress.address;
    block.publicPort = publicAddress.port;
    return makeOpenAddress(block);
}

class Opening : public ::testing::Test {
protected:
    void SetUp() override {
        file = services.prepareDownloadOf(0, PatternFile(100000), "2.0");
        ASSERT_TRUE(sessions.createDownloads(*file, &announced, 1));
        sessions.onTick();  // hello sent: state 2
        ASSERT_EQ(sessions.find(keyOf(0, announced))->state, kHelloSent);
    }
    PeerPacket openingFrom(const PeerAddress& publicAddress) {
        return OpeningFrom(services, publicAddress);
    }
    FakeWorkerServices services;
    DrivenSessions sessions{services};
    FileResource* file = nullptr;
    PeerAddress announced{Ipv4("203.0.113.7"), Port(40000)};
    PeerAddress actual{Ipv4("203.0.113.7"), Port(40123)};
};

TEST_F(Opening, OpenFromAnotherAddressReaddressesTheWaitingSessionAndIsEchoed) {
    PeerPacket open = openingFrom(announced);
    services.sent.clear();
    deliver(sessions, actual, open);
    ASSERT_EQ(services.sent.size(), 1u);
    const SentPacket& echo = services.sent[0];
    EXPECT_TRUE(echo.immediate);
    EXPECT_EQ(echo.address, actual.address);
    EXPECT_EQ(echo.port, actual.port);
    ASSERT_EQ(echo.bytes.size(), open.size);
    EXPECT_EQ(echo.bytes[0], kPeerOpenEcho);
    EXPECT_TRUE(std::equal(echo.bytes.begin() + 1, echo.bytes.end(), open.data() + 1));

    EXPECT_EQ(sessions.find(keyOf(0, announced)), nullptr);
    PeerSession* moved = sessions.find(keyOf(0, actual));
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->state, kHelloDue);
    EXPECT_EQ(sessions.downloadSessions(0).front(), moved);
    services.sent.clear();
    sessions.onTick();
    EXPECT_EQ(countSent(services, kPeerHello, &actual), 1u);
}

// In the first three cases the session is still waiting for a reply and could be moved; in the
// last it has left that state.
TEST_F(Opening, SessionsAreLeftWhereTheyAreOtherwise) {
    // The sender's public address is its source: nothing to learn.
    deliver(sessions, announced, openingFrom(announced));
    EXPECT_NE(sessions.find(keyOf(0, announced)), nullptr);
    // An opening naming nobody we talk to.
    deliver(sessions, actual, openingFrom(PeerAddress{Ipv4("198.51.100.1"), Port(1)}));
    EXPECT_NE(sessions.find(keyOf(0, announced)), nullptr);
    // A truncated opening is neither echoed nor used.
    services.sent.clear();
    PeerPacket open = openingFrom(announced);
    deliverBytes(sessions, actual, std::vector<uint8_t>(open.data(), open.data() + 60));
    EXPECT_TRUE(services.sent.empty());
    EXPECT_NE(sessions.find(keyOf(0, announced)), nullptr);
    // Once the hello was answered the session keeps its address.
    deliver(sessions, announced, makeHelloReply(0, describing(0, 100000)));
    deliver(sessions, actual, openingFrom(announced));
    EXPECT_NE(sessions.find(keyOf(0, announced)), nullptr);
    EXPECT_EQ(sessions.find(keyOf(0, actual)), nullptr);
}

TEST(OpeningFromTheGreetedAddress, GreetsAgainAtOnceInPlaceOfTheFirstRetryOnly) {
    // A peer behind a NAT that drops what it has not asked for sends its "F" once the server
    // introduced us: the hello its NAT dropped before goes again then, not 6 s later.
    struct Case {
        const char* when;
        int64_t secondsBefore;  // ticked through before the opening
        bool answered;          // the hello reply came before the opening
        std::size_t hellosAtOnce;
    };
    const Case cases[] = {
        {"the first hello waits", 0, false, 1},
        {"the first retry went already", 6, false, 0},
        {"the hello was answered", 0, true, 0},
    };
    const PeerAddress peer{Ipv4("203.0.113.7"), Port(40000)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        FakeWorkerServices services;
        DrivenSessions sessions{services};
        FileResource* file = services.prepareDownloadOf(0, PatternFile(100000), "2.0");
        ASSERT_TRUE(sessions.createDownloads(*file, &peer, 1));
        const int64_t start = services.now;
        for (; services.now <= start + c.secondsBefore; ++services.now)
            sessions.onTick();
        --services.now;
        if (c.answered)
            deliver(sessions, peer, makeHelloReply(0, describing(0, 100000)));
        const std::size_t hellosBefore = countSent(services, kPeerHello, &peer);
        // A second opening (the peer repeats it, or a forger does) sends nothing more.
        deliver(sessions, peer, OpeningFrom(services, peer));
        deliver(sessions, peer, OpeningFrom(services, peer));
        EXPECT_EQ(countSent(services, kPeerOpenEcho, &peer), 2u) << "each opening is echoed";
        EXPECT_EQ(countSent(services, kPeerHello, &peer) - hellosBefore, c.hellosAtOnce);
        if (c.answered)
            continue;
        // The hello at once took the first retry's place: the peer is still greeted three
        // times in all before the session gives up.
        for (int i = 0; i < 20; ++i) {
            ++services.now;
            sessions.onTick();
            services.deliverPosts(sessions);
        }
        EXPECT_EQ(countSent(services, kPeerHello, &peer), 3u);
        EXPECT_EQ(services.lost, std::vector<uint8_t>{0});
    }
}

// ---- Messages for freed sessions ------------------------------------------------------------

TEST(FreedSessions, QueuedOutcomeAndSendReadyForAReplacedSessionAreIgnored) {
    FakeWorkerServices services;
    DrivenSessions sessions(services);
    ASSERT_TRUE(services.installLocalFile(0, PatternFile(100000), "1.0"));
    services.serving = true;
    const PeerAddress peer = kPeers[0];
    deliver(sessions, peer, makeHello(0, describing(0, 100000)));
    deliver(sessions, peer, makeRange(0, {0, 1}));
    PeerSession* upload = sessions.find(keyOf(0, peer));
    ASSERT_NE(upload, nullptr);
    const uintptr_t oldSerial = upload->serial;
    // 2036 is queued; before it is handled, a download from the same peer and kind replaces
    // the upload (its pointer is freed).
    ASSERT_EQ(services.posts.size(), 1u);
    ASSERT_EQ(services.posts.front().number, kMsgSendReady);
    services.serving = false;
    FileResource* file = services.prepareDownloadOf(0, PatternFile(70000), "2.0");
    ASSERT_TRUE(sessions.createDownloads(*file, &peer, 1));
    // And a stale outcome of the old serial.
    services.posts.push_back(
        ThreadMessage{kMsgSessionOutcome, kOutcomeFailed, static_cast<intptr_t>(oldSerial), {}});
    services.sent.clear();
    services.deliverPosts(sessions);
    PeerSession* download = sessions.find(keyOf(0, peer));
    ASSERT_NE(download, nullptr);
    EXPECT_NE(download->serial, oldSerial);
    EXPECT_EQ(download->state, kHelloDue);
    EXPECT_TRUE(sentPieces(services, true).empty()) << "the freed upload sent nothing";
    EXPECT_EQ(sessions.sendQueueLength(), 0u);
    EXPECT_EQ(services.download(0), file);
}

TEST(FreedSessions, RemovalOfAnUnknownKeyChangesNothing) {
    FakeWorkerServices services;
    DrivenSessions sessions(services);
    FileResource* file = services.prepareDownloadOf(0, PatternFile(100000), "2.0");
    ASSERT_TRUE(sessions.createDownloads(*file, kPeers, 3));
    // Kind 1 of a listed peer: no such session.
    sessions.onMessage(
        ThreadMessage{kMsgRemoveSession, 0, 0, SessionKey{1, kPeers[0].address, kPeers[0].port}});
    EXPECT_EQ(sessions.size(), 3u);
    EXPECT_EQ(sessions.downloadSessions(0).size(), 3u);
}

TEST(StaleOutcomes, CompletionQueuedBehindATakeOverDoesNotHandOutASecondRange) {
    // Three one-chunk ranges. Peers 0 and 2 never answer; peer 1 delivers its chunk just before
    // the others time out, so one tick posts: failed(0), complete(1), failed(2). Handling the
    // first gives peer 1 the range of peer 0; the completion behind it is stale by then.
    FakeWorkerServices services;
    DrivenSessions sessions(services);
    FileResource* file = services.prepareDownloadOf(0, PatternFile(3 * 32768), "2.0");
    ASSERT_TRUE(sessions.createDownloads(*file, kPeers, 3));
    const int64_t start = services.now;
    for (; services.now < start + 18; ++services.now) {
        sessions.onTick();
        services.deliverPosts(sessions);
    }
    deliver(sessions, kPeers[1], makeHelloReply(0, describing(0, 3 * 32768)));
    std::vector<uint8_t> bytes(512, 7);
    for (int32_t i = 0; i < 64; ++i)
        deliver(sessions, kPeers[1], makePieceData(0, {1, i}, bytes.data(), 512));
    sessions.onTick();
    ASSERT_EQ(services.posts.size(), 3u);
    services.deliverPosts(sessions);

    const PeerSession* worker = sessions.find(keyOf(0, kPeers[1]));
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(worker->state, kHelloDue);
    EXPECT_EQ(worker->firstChunk, 0) << "the range of peer 0 is kept, not dropped";
    EXPECT_EQ(sessions.find(keyOf(0, kPeers[0])), nullptr);
    const PeerSession* waiting = sessions.find(keyOf(0, kPeers[2]));
    ASSERT_NE(waiting, nullptr);
    EXPECT_TRUE(isFailed(waiting->state)) << "peer 2's range waits for the next completion";
    EXPECT_TRUE(services.lost.empty());
    EXPECT_TRUE(services.installs.empty());
}

// ---- Sharing one uploader ------------------------------------------------------------------

// One seeder whose worker sends one piece per millisecond (the engine's default pace) to
// downloaders on the in-memory network, in simulated milliseconds: every other message and every
// datagram is carried at once, ticks come every 500 ms. Rates are pieces per simulated second.
class PacedSeeder {
public:
    static constexpr int kPace = 1000;  // pieces per second

    explicit PacedSeeder(const std::vector<uint8_t>& contents) : m_contents(contents) {
        PeerNetwork::Node& seeder = m_net.add("10.0.5.1", 7100);
        EXPECT_TRUE(seeder.services->installLocalFile(0, contents, "2.0"));
        seeder.services->serving = true;
        m_seeder = &seeder;
    }
    // A downloader of the whole file from the seeder; `described` acknowledges only per tick.
    void addDownloader(bool described) {
        const std::string address = "10.0.6." + std::to_string(m_clients.size() + 1);
        PeerNetwork::Node& node =
            m_net.add(address.c_str(), static_cast<uint16_t>(7200 + m_clients.size()));
        node.sessions->setDescribedRhythm(described);
        FileResource* file = node.services->prepareDownloadOf(0, m_contents, "2.0");
        EXPECT_TRUE(node.sessions->createDownloads(*file, &m_seeder->address, 1));
        m_clients.push_back(&node);
    }
    void runFor(int milliseconds) {
        for (int i = 0; i < milliseconds; ++i, ++m_ms) {
            if (m_ms % 500 == 0) {
                m_net.setNow(m_start + m_ms / 1000);
                m_net.tick();
            }
            int budget = 1;
            bool moved = true;
            while (moved) {
                moved = false;
                std::deque<ThreadMessage>& posts = m_seeder->services->posts;
                while (!posts.empty()) {
                    if (posts.front().number == kMsgSendNext && budget-- <= 0)
                        break;
                    ThreadMessage message = std::move(posts.front());
                    posts.pop_front();
                    m_seeder->sessions->onMessage(message);
                    moved = true;
                }
                for (PeerNetwork::Node* client : m_clients)
                    moved |= client->services->deliverPosts(*client->sessions) != 0;
                for (auto& node : m_net.nodes()) {
                    std::vector<SentPacket> out;
                    out.swap(node->services->sent);
                    for (const SentPacket& packet : out) {
                        moved = true;
                        if (PeerNetwork::Node* to = m_net.find(packet.address, packet.port)) {
                            DatagramPtr datagram = MakeDatagram(node->address.address,
                                                                node->address.port, packet.bytes);
                            to->sessions->onDatagram(*datagram);
                        }
                    }
                }
            }
        }
    }
    // Pieces of the file the downloader holds.
    int64_t received(std::size_t client) const {
        const FileResource* file = m_clients[client]->services->download(0);
        if (file == nullptr)
            return -1;
        int64_t held = 0;
        for (int32_t i = 0; i < file->pieceCount(); ++i)
            held += file->hasPiece(i) ? 1 : 0;
        return held;
    }
    // Pieces per second each downloader received over `milliseconds` after a start-up second.
    std::vector<double> ratesOver(int milliseconds) {
        runFor(1000);
        std::vector<int64_t> before;
        for (std::size_t i = 0; i < m_clients.size(); ++i)
            before.push_back(received(i));
        runFor(milliseconds);
        std::vector<double> rates;
        for (std::size_t i = 0; i < m_clients.size(); ++i)
            rates.push_back(static_cast<double>(received(i) - before[i]) * 1000.0 / milliseconds);
        return rates;
    }

private:
    std::vector<uint8_t> m_contents;
    PeerNetwork m_net;
    PeerNetwork::Node* m_seeder = nullptr;
    std::vector<PeerNetwork::Node*> m_clients;
    int64_t m_start = 1'700'000'000;
    int m_ms = 0;
};

TEST(SharedUploader, ATickOnlyDownloaderKeepsItsRateBesideAnEarlyOneThatGetsTheRestOfThePace) {
    // 4 MiB are 8192 pieces. At the pace of 1000 a second the 5 seconds of a run move about 5000,
    // so no download ends while it is measured.
    const std::vector<uint8_t> contents = PatternFile(4 << 20, 21);
    constexpr int kWindowMs = 4000;
    auto alone = [&](bool described) {
        PacedSeeder seeder(contents);
        seeder.addDownloader(described);
        return seeder.ratesOver(kWindowMs)[0];
    };
    const double tickOnlyAlone = alone(true);
    const double earlyAlone = alone(false);
    PacedSeeder shared(contents);
    shared.addDownloader(true);
    shared.addDownloader(false);
    const std::vector<double> together = shared.ratesOver(kWindowMs);
    const double tickOnly = together[0];
    const double early = together[1];
    // Alone, the tick-only downloader gets one window per tick; the early one nearly the pace.
    EXPECT_GT(tickOnlyAlone, 50.0);
    EXPECT_GT(earlyAlone, 0.85 * PacedSeeder::kPace);
    // With 33 pieces on each of two ticks a second, the tick-only downloader gets about 66 a
    // second alone. It may lose a fifth of that beside the other, which in turn must get at least
    // 85% of the remaining 934 or so.
    EXPECT_GE(tickOnly, 0.8 * tickOnlyAlone) << "the tick-only downloader is starved";
    EXPECT_GE(early, 0.85 * (PacedSeeder::kPace - tickOnly)) << "the rest of the pace is lost";
}

// ---- Whole transfers on the in-memory network -----------------------------------------------

struct TransferResult {
    bool installed = false;
    std::vector<uint8_t> contents;  // of the installed file
    int halfSeconds = 0;
};

// One downloader fetches `contents` from the listed peers; `seeders` of them hold the file.
struct Rhythms {
    bool seeders = false;  // the seeders follow the described rhythm
    bool client = false;
};

TransferResult transfer(PeerNetwork& net, const std::vector<uint8_t>& contents, int seeders,
                        int listed, bool corrupt = false, Rhythms described = {}) {
    TransferResult result;
    std::vector<PeerAddress> peers;
    for (int i = 0; i < listed; ++i) {
        std::string address = "10.0.3." + std::to_string(i + 1);
        if (i < seeders) {
            if (corrupt)
                ::setenv("NEXLO_TEST_CORRUPT_UPLOADS", "1", 1);
            auto& node = net.add(address.c_str(), static_cast<uint16_t>(7000 + i));
            ::unsetenv("NEXLO_TEST_CORRUPT_UPLOADS");
            node.sessions->setDescribedRhythm(described.seeders);
            EXPECT_TRUE(node.services->installLocalFile(0, contents, "2.0"));
            node.services->serving = true;
            peers.push_back(node.address);
        } else {
            peers.push_back(
                PeerAddress{Ipv4(address.c_str()), Port(static_cast<uint16_t>(7000 + i))});
        }
    }
    auto& client = net.add("10.0.9.9", 9000);
    client.sessions->setDescribedRhythm(described.client);
    FileResource* file = client.services->prepareDownloadOf(0, contents, "2.0");
    EXPECT_TRUE(client.sessions->createDownloads(*file, peers.data(), peers.size()));
    for (; result.halfSeconds < 4000; ++result.halfSeconds) {
        EXPECT_TRUE(net.halfSecond());
        if (!client.services->installs.empty())
            break;
    }
    const FileResource* installed = client.services->localFile(0);
    result.installed = installed != nullptr;
    if (result.installed) {
        std::span<const uint8_t> bytes = installed->contents();
        result.contents.assign(bytes.begin(), bytes.end());
        EXPECT_EQ(installed->version, "2.0");
    }
    EXPECT_EQ(client.services->installs, std::vector<uint8_t>{0}) << "installed once";
    EXPECT_EQ(client.services->download(0), nullptr) << "no session holds the download";
    return result;
}

// Which datagrams the network drops: every `nth` of the counted commands (0: none).
struct Loss {
    std::size_t nth = 0;
    bool countsAcknowledgements = false;  // besides the piece data
};

struct TransferCase {
    const char* name;
    std::size_t size;
    uint32_t seed;
    int seeders;
    int listed;
    Loss loss;
    Rhythms described;
    bool corrupt;  // the seeders damage every piece they send
};

class WholeTransfer : public ::testing::TestWithParam<TransferCase> {};

TEST_P(WholeTransfer, TheDownloaderInstallsTheVerifiedFileOrNothing) {
    const TransferCase& c = GetParam();
    PeerNetwork net;
    std::size_t seen = 0;
    if (c.loss.nth != 0) {
        net.keep = [&](const PeerNetwork::Node&, const SentPacket& p) {
            const bool counted = p.command() == kPeerPieceData ||
                                 (c.loss.countsAcknowledgements && p.command() == kPeerAck);
            return !counted || ++seen % c.loss.nth != 0;
        };
    }
    const std::vector<uint8_t> contents = PatternFile(c.size, c.seed);
    TransferResult result = transfer(net, contents, c.seeders, c.listed, c.corrupt, c.described);
    if (c.corrupt) {
        EXPECT_FALSE(result.installed);
        auto& client = *net.nodes().back();
        EXPECT_EQ(client.services->download(0), nullptr) << "the failed file is dropped";
        EXPECT_EQ(client.services->localFile(0), nullptr);
        return;
    }
    ASSERT_TRUE(result.installed);
    EXPECT_EQ(result.contents, contents);
    // Goodbyes end every session on both sides.
    for (int i = 0; i < 40; ++i)
        net.halfSecond();
    for (auto& node : net.nodes())
        EXPECT_EQ(node->sessions->size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Networks, WholeTransfer,
    ::testing::Values(
        // 10 chunks with a short last piece, and a listed peer that never answers.
        TransferCase{"ThreeSeedersAndAnAbsentPeer", 300001, 7, 3, 4, {}, {}, false},
        TransferCase{"LostPiecesAndAcknowledgements", 150000, 3, 2, 2, {9, true}, {}, false},
        // A described-rhythm peer on either side, over a lossy network so that the retry paths
        // of both meet too.
        TransferCase{"DescribedRhythmSeeders", 200000, 11, 2, 2, {13, false}, {true, false}, false},
        TransferCase{
            "DescribedRhythmDownloader", 200000, 11, 2, 2, {13, false}, {false, true}, false},
        TransferCase{"CorruptedPieces", 70000, 5, 1, 1, {}, {}, true}),
    [](const ::testing::TestParamInfo<TransferCase>& info) { return info.param.name; });

TEST(EmptyFile, IsCompleteAtOnce) {
    FakeWorkerServices services;
    DrivenSessions sessions(services);
    FileResource* file = services.prepareDownloadOf(1, {}, "3.0");
    ASSERT_TRUE(sessions.createDownloads(*file, kPeers, 2));
    services.deliverPosts(sessions);
    EXPECT_EQ(services.installs, std::vector<uint8_t>{1});
    ASSERT_NE(services.localFile(1), nullptr);
    EXPECT_EQ(services.localFile(1)->version, "3.0");
}

}  // namespace
}  // namespace nexlo
