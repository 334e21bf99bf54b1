// Swarms on the paced in-memory network: every engine sends one piece per simulated millisecond,
// so a client alone with the seeder needs about a millisecond per piece. Each case runs a 1 MiB
// release (2048 pieces, 32 chunks) to ten clients in well under a second of real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "engine/tests/peer/SwarmSimulation.h"

namespace nexlo::test {
namespace {

constexpr int kPieces = (1 << 20) / 512;

TEST(SwarmOfEngines, NewEnginesServeEachOtherSoTheSeederSendsAboutOneCopy) {
    SwarmSetup setup;
    SwarmSimulation swarm(setup);
    const SwarmResult result = swarm.run();
    ASSERT_TRUE(result.allInstalled);
    for (int i = 0; i < setup.clients; ++i)
        EXPECT_TRUE(swarm.installedRight(static_cast<std::size_t>(i))) << "client " << i;
    EXPECT_LE(result.seederCopies, 1.6);
    // A set of mirrors would take the seeder's pace times ten copies.
    EXPECT_LT(result.milliseconds, setup.clients * kPieces / 3)
        << "the clients did not serve each other";
}

TEST(SwarmOfEngines, InAMixedSwarmEveryoneFinishesTheNewOnesGainAndTheDescribedLoseNothing) {
    SwarmSetup mixed;
    mixed.describedEvery = 2;
    SwarmSimulation swarm(mixed);
    const SwarmResult result = swarm.run();
    ASSERT_TRUE(result.allInstalled);
    int slowestNew = 0;
    int slowestDescribed = 0;
    for (std::size_t i = 0; i < result.finishedMs.size(); ++i) {
        EXPECT_TRUE(swarm.installedRight(i)) << "client " << i;
        int& slowest = swarm.described(i) ? slowestDescribed : slowestNew;
        slowest = std::max(slowest, result.finishedMs[i]);
    }
    EXPECT_LT(slowestNew, slowestDescribed) << "the new engines gained nothing";
    EXPECT_LT(result.seederCopies, 0.8 * mixed.clients);

    // Today: every client has the described behaviour.
    SwarmSetup today;
    today.describedEvery = 1;
    SwarmSimulation described(today);
    const SwarmResult before = described.run();
    ASSERT_TRUE(before.allInstalled);
    EXPECT_LE(slowestDescribed, before.milliseconds + 1000)
        << "a described engine took longer than it does without the swarm";
}

TEST(SwarmOfEngines, TheSeederGoneOnceEveryChunkIsHeldSomewhereEveryoneStillFinishes) {
    SwarmSetup setup;
    bool killed = false;
    setup.stopWhen = [&](SwarmSimulation& swarm) {
        if (killed)
            return false;
        const int32_t parts = (1 << 20) / FileResource::kChunkSize;
        for (int32_t part = 0; part < parts; ++part) {
            const bool held = std::any_of(
                swarm.clients().begin(), swarm.clients().end(), [&](PeerNetwork::Node* client) {
                    const FileResource* file = client->services->download(0);
                    if (file == nullptr)
                        file = client->services->localFile(0);
                    return file != nullptr && file->holdsPart(part);
                });
            if (!held)
                return false;
        }
        swarm.seeder().alive = false;
        killed = true;
        return false;
    };
    SwarmSimulation swarm(setup);
    const SwarmResult result = swarm.run();
    EXPECT_TRUE(killed);
    ASSERT_TRUE(result.allInstalled);
    EXPECT_LT(result.seederCopies, 1.5) << "the seeder sent more than its first copy";
    for (int i = 0; i < setup.clients; ++i)
        EXPECT_TRUE(swarm.installedRight(static_cast<std::size_t>(i))) << "client " << i;
}

TEST(SwarmOfEngines, APeerSendingBadPiecesCostsOnlyItsPartsAndIsDropped) {
    SwarmSetup setup;
    setup.badPeer = true;
    SwarmSimulation swarm(setup);
    const SwarmResult result = swarm.run();
    ASSERT_TRUE(result.allInstalled);
    for (int i = 0; i < setup.clients; ++i) {
        EXPECT_TRUE(swarm.installedRight(static_cast<std::size_t>(i))) << "client " << i;
        EXPECT_EQ(swarm.clients()[static_cast<std::size_t>(i)]->services->lost.size(), 0u)
            << "a bad part threw the download away";
    }
    // Each client is sent about one bad chunk before it drops the peer, and fetches only that
    // again: the whole file is never fetched twice.
    const std::size_t bad = swarm.paced().piecesSentBy[swarm.badPeer()];
    EXPECT_LE(bad, static_cast<std::size_t>(setup.clients) * 3 * FileResource::kPiecesPerChunk);
    EXPECT_LE(result.seederCopies, 1.6);
}

TEST(SwarmOfEngines, AOneChunkFileFromABadPeerIsFetchedFromTheOffersSpare) {
    // The offer's division gives the only chunk to the bad peer listed first; the seeder is a
    // spare that has never greeted: the bad part wakes it.
    SwarmSetup setup;
    setup.fileSize = 3000;
    setup.clients = 1;
    setup.badPeer = true;
    setup.limitMs = 120'000;
    SwarmSimulation swarm(setup);
    const SwarmResult result = swarm.run();
    ASSERT_TRUE(result.allInstalled);
    EXPECT_TRUE(swarm.installedRight(0));
    EXPECT_TRUE(swarm.clients()[0]->services->lost.empty());
}

}  // namespace
}  // namespace nexlo::test
