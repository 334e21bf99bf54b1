#include "engine/src/peer/SwarmPicker.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/src/store/FileResource.h"

namespace nexlo {
namespace {

// A download of 4 chunks of which chunk 0 is complete.
struct FourChunks {
    FileResource file;
    SwarmPicker picker{7};
    FourChunks() {
        EXPECT_TRUE(file.allocate(4 * FileResource::kChunkSize));
        const std::vector<uint8_t> piece(512, 1);
        for (int32_t p = 0; p < 64; ++p)
            EXPECT_TRUE(file.writePiece(0, p, piece));
        picker.reset(4);
    }
};

TEST(SwarmPicker, TheRarestChunkThePeerHoldsAndNobodyFetchesComesFirst) {
    FourChunks d;
    // Chunk 1 is held by three peers, 2 by one, 3 by two.
    for (int32_t chunk : {1, 1, 1, 2, 3, 3})
        d.picker.addHolder(chunk);
    auto all = [](int32_t) { return true; };
    EXPECT_EQ(d.picker.pick(d.file, all), 2);
    d.picker.startFetch(2);
    EXPECT_EQ(d.picker.pick(d.file, all), 3);
    EXPECT_EQ(d.picker.pick(d.file, [](int32_t c) { return c <= 1; }), 1)
        << "only what the peer holds; never the complete chunk 0";
    // The endgame: everything needed is fetched already; the least fetched one is shared.
    d.picker.startFetch(3);
    d.picker.startFetch(1);
    d.picker.startFetch(1);
    EXPECT_EQ(d.picker.pick(d.file, all), d.picker.fetchers(2) < 2 ? 2 : 3);
    d.picker.startFetch(2);
    d.picker.startFetch(3);
    EXPECT_EQ(d.picker.pick(d.file, all), -1) << "two fetchers are the most";
    EXPECT_EQ(d.picker.pick(d.file, [](int32_t c) { return c == 0; }), -1);
}

TEST(SwarmPicker, EqualChunksArePickedAtRandomSoPeersStartingTogetherSpread) {
    std::set<int32_t> first;
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        FourChunks d;
        d.picker = SwarmPicker(seed);
        d.picker.reset(4);
        first.insert(d.picker.pick(d.file, [](int32_t) { return true; }));
    }
    EXPECT_EQ(first, (std::set<int32_t>{1, 2, 3}));
}

}  // namespace
}  // namespace nexlo
