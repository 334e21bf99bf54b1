/*
 * These tests drive FileResource, which holds one file as 512-byte pieces grouped 64 to a chunk,
 * through in-memory allocation, loading and saving. The first group starts from allocate or load
 * and then checks piece addressing, refused input and what reaches the disk. The second group
 * works on whole parts: pieces are written with their sender, digests are supplied per part, and
 * checkPart decides whether a part is held or must be fetched again. Each test builds its own
 * resource, and tests that touch the disk use their own temporary folder, so no state passes
 * between them.
 */
#include "engine/src/store/FileResource.h"

#include "engine/tests/store/StoreTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <vector>

namespace nexlo {
namespace {

// The multiplication wraps modulo 256, and since 7 is odd the sequence repeats every 256 bytes.
// Different seeds give different bytes at every position.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

TEST(StoreFileResource, PieceCountRoundsUp) {
    struct Case {
        int32_t size;
        int32_t pieces;
    };
    for (Case c :
         {Case{0, 0}, Case{1, 1}, Case{512, 1}, Case{513, 2}, Case{32768, 64}, Case{100000, 196}}) {
        SCOPED_TRACE(c.size);
        FileResource r;
        ASSERT_TRUE(r.allocate(c.size));
        EXPECT_EQ(r.pieceCount(), c.pieces);
        EXPECT_EQ(r.size(), c.size);
        // Allocation gives room but marks nothing as present; a piece counts as held only after it
        // is written or loaded.
        for (int32_t i = 0; i < c.pieces; ++i)
            EXPECT_FALSE(r.hasPiece(i));
    }
}

TEST(StoreFileResource, A513ByteFileHasTwoPiecesAndTheSecondCarriesTheZeroTail) {
    test::TempDir dir;
    const std::vector<uint8_t> bytes = Pattern(513, 3);
    test::WriteBytes(dir.Path("file"), bytes);

    FileResource r;
    ASSERT_TRUE(r.load(dir.Path("file")));
    EXPECT_EQ(r.pieceCount(), 2);
    // The identifier is the hash of the path text, while the digest covers the file's bytes, so
    // the two answer different questions.
    EXPECT_EQ(r.identifier, Sha1(dir.Path("file")));
    EXPECT_EQ(r.digest, Sha1(bytes.data(), bytes.size()));

    std::span<const uint8_t> first = r.readPiece(0, 0);
    ASSERT_EQ(first.size(), 512u);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), bytes.begin()));
    std::span<const uint8_t> second = r.readPiece(0, 1);
    ASSERT_EQ(second.size(), 512u);
    // Byte 512 is 3 + 512 * 7 = 3587, which is 3 modulo 256. Being nonzero, it can be told apart
    // from the 511 zero bytes that pad the piece.
    EXPECT_EQ(second[0], bytes[512]);
    EXPECT_TRUE(std::all_of(second.begin() + 1, second.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(r.readPiece(0, 2).empty());
}

TEST(StoreFileResource, PiecesAreAddressedByChunkAndPieceWithinChunk) {
    FileResource r;
    ASSERT_TRUE(r.allocate(100000));  // 196 pieces: chunks 0..2 whole, chunk 3 holds 4 pieces
    const std::vector<uint8_t> piece = Pattern(512, 9);
    // Chunk 2, piece 5 is piece number 2 * 64 + 5 = 133, so its bytes start at offset 68096. The
    // three checks below confirm that the mark, the raw contents and readPiece agree on that
    // position.
    ASSERT_TRUE(r.writePiece(2, 5, piece));
    EXPECT_TRUE(r.hasPiece(2 * 64 + 5));
    EXPECT_EQ(std::memcmp(r.contents().data() + (2 * 64 + 5) * 512, piece.data(), 512), 0);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), r.readPiece(2, 5).begin()));
    // The last piece takes bytes beyond the size into the tail; the file's contents stay 100000.
    ASSERT_TRUE(r.writePiece(3, 3, piece));
    EXPECT_EQ(r.contents().size(), 100000u);
}

// A position is judged by chunk * 64 + piece, not by each coordinate alone. With 196 pieces the
// accepted numbers are 0 to 195, so a piece index above 63 or below 0 can still be valid.
TEST(StoreFileResource, WritePieceRefusesPositionsOutsideTheFile) {
    struct Case {
        int32_t chunk;
        int32_t piece;
        bool accepted;
    };
    const Case cases[] = {
        {0, 0, true},
        {3, 3, true},
        {3, 4, false},  // number 196 = T
        {0, -1, false},
        {-1, 63, false},
        {1, -10, true},  // 54: the formula's position, inside
        {0, 195, true},
        {0, 196, false},
        {INT32_MAX, 0, false},
        {INT32_MAX, INT32_MAX, false},
        {INT32_MIN, INT32_MIN, false},
        {33554432, 0, false},  // 33554432 * 64 overflows 32 bits to 0
    };
    const std::vector<uint8_t> piece = Pattern(512, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chunk << "/" << c.piece);
        FileResource r;
        ASSERT_TRUE(r.allocate(100000));
        EXPECT_EQ(r.writePiece(c.chunk, c.piece, piece), c.accepted);
        // Reading follows the same position rule as writing.
        EXPECT_EQ(r.readPiece(c.chunk, c.piece).empty(), !c.accepted);
        int marked = 0;
        // Counting marks over the whole file shows that a refused write marks nothing and an
        // accepted one marks a single piece.
        for (int32_t i = 0; i < r.pieceCount(); ++i)
            marked += r.hasPiece(i);
        EXPECT_EQ(marked, c.accepted ? 1 : 0);
    }
}

TEST(StoreFileResource, WritePieceRefusesShortData) {
    FileResource r;
    ASSERT_TRUE(r.allocate(1024));
    std::vector<uint8_t> shortPiece(511, 0xEE);
    EXPECT_FALSE(r.writePiece(0, 0, shortPiece));
    EXPECT_FALSE(r.hasPiece(0));
    // The piece lies inside the file, so it is readable though never written, and its zero shows
    // that none of the 0xEE bytes were copied before the refusal.
    EXPECT_EQ(r.readPiece(0, 0)[0], 0);
}

TEST(StoreFileResource, AllocateRefusesNegativeAndOversizedSizes) {
    FileResource r;
    // A valid allocation comes first so that the loop can show a refused size also drops what was
    // there, leaving an empty resource instead of the old 2048 bytes.
    ASSERT_TRUE(r.allocate(2048));
    for (int32_t size : {-1, INT32_MIN, FileResource::kMaxSize + 1, INT32_MAX}) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(r.allocate(size));
        EXPECT_EQ(r.size(), 0);
        EXPECT_EQ(r.pieceCount(), 0);
        EXPECT_TRUE(r.readPiece(0, 0).empty());
    }
}

TEST(StoreFileResource, KindAcceptsOnlyTheTwoFileKinds) {
    FileResource r;
    EXPECT_TRUE(r.setKind(kKindConfiguration));
    EXPECT_FALSE(r.setKind(2));
    EXPECT_FALSE(r.setKind(255));
    // A refused kind leaves the earlier one in place.
    EXPECT_EQ(r.kind(), kKindConfiguration);
}

TEST(StoreFileResource, SaveWritesOnlyTheSizeAndReplacesTheTarget) {
    test::TempDir dir;
    const std::vector<uint8_t> bytes = Pattern(700, 5);
    FileResource r;
    ASSERT_TRUE(r.allocate(700));
    // Second piece written whole: 188 file bytes, then 324 bytes that only fill the tail.
    std::vector<uint8_t> second(512, 0xCC);
    std::copy(bytes.begin() + 512, bytes.end(), second.begin());
    ASSERT_TRUE(r.writePiece(0, 0, std::span(bytes).first(512)));
    ASSERT_TRUE(r.writePiece(0, 1, second));

    // The old target is longer than the 700 bytes to be saved, so any leftover from overwriting in
    // place would show in the comparison.
    test::WriteText(dir.Path("out"), std::string(5000, 'o'));
    ASSERT_TRUE(r.save(dir.Path("out")));
    EXPECT_EQ(test::ReadBytes(dir.Path("out")), bytes);
    EXPECT_EQ(test::Entries(dir.Path()), std::vector<std::string>{"out"});  // no temporary left
}

TEST(StoreFileResource, FailedSaveAndLoadLeaveNothingBehind) {
    test::TempDir dir;
    FileResource r;
    ASSERT_TRUE(r.allocate(10));
    EXPECT_FALSE(r.save(dir.Path("no-such-folder/out")));
    EXPECT_FALSE(r.load(dir.Path("missing")));
    // The 10 bytes allocated earlier are gone: a failed load empties the resource instead of
    // keeping its former contents.
    EXPECT_EQ(r.size(), 0);
    EXPECT_FALSE(r.load(dir.Path()));  // a folder is not a file
    EXPECT_TRUE(test::Entries(dir.Path()).empty());
}

TEST(StoreFileResource, DiscardFreesEverything) {
    FileResource r;
    ASSERT_TRUE(r.allocate(4096));
    r.discard();
    EXPECT_EQ(r.size(), 0);
    EXPECT_EQ(r.pieceCount(), 0);
    EXPECT_TRUE(r.contents().empty());
}

// ---- Parts ----------------------------------------------------------------------------------

// A 70000-byte download (parts of 64, 64 and 9 pieces) with every part's digest from the server.
struct PartedDownload {
    static constexpr int32_t kSize = 70000;
    std::vector<uint8_t> file = Pattern(kSize, 3);
    FileResource r;
    DownloadProgress progress;

    PartedDownload() {
        // EXPECT is used because googletest's fatal ASSERT macros return from the function, which
        // a constructor does not allow.
        EXPECT_TRUE(r.allocate(kSize));
        r.reportProgressTo(&progress);
        std::vector<Sha1Digest> digests;
        for (int32_t part = 0; part < 3; ++part) {
            const size_t start = static_cast<size_t>(part) * FileResource::kChunkSize;
            // The last part is shorter: it starts at 65536 and has 70000 - 65536 = 4464 bytes. Its
            // digest covers only those, not the zero tail of its last piece.
            const size_t length = std::min<size_t>(FileResource::kChunkSize, kSize - start);
            digests.push_back(Sha1(file.data() + start, length));
        }
        // Digests may arrive out of order. Parts 1 and 2 come first, so part 0 is still reported
        // as lacking one until the second call supplies it.
        EXPECT_TRUE(r.addPartDigests(kSize, 1, std::span(digests).subspan(1)));
        EXPECT_FALSE(r.hasPartDigests());
        EXPECT_EQ(r.firstPartWithoutDigest(), 0);
        EXPECT_TRUE(r.addPartDigests(kSize, 0, std::span(digests).first(1)));
    }
    // Writes piece `number` as sent by `source`, with one byte flipped when `bad`.
    void write(int32_t number, PieceSource source, bool bad = false) {
        std::vector<uint8_t> piece(512, 0);
        const size_t start = static_cast<size_t>(number) * 512;
        // Piece 136 starts at 69632 and has only 368 file bytes; the other 144 stay zero. Byte 9
        // is inside the file for every piece, so flipping it always changes the part's digest.
        std::memcpy(piece.data(), file.data() + start, std::min<size_t>(512, kSize - start));
        if (bad)
            piece[9] ^= 0x40;
        // A failed ASSERT leaves only this helper, not the calling test.
        ASSERT_TRUE(r.writePiece(number / 64, number % 64, piece));
        r.setSource(number, source);
    }
};

TEST(StoreFileResourceParts, EachPartIsCheckedAloneOnceCompleteAndOnlyThenHeld) {
    PartedDownload d;
    EXPECT_TRUE(d.r.hasPartDigests());
    ASSERT_EQ(d.r.partCount(), 3);
    EXPECT_EQ(d.r.piecesInPart(2), 9);
    // Part 2 covers pieces 128 to 136. Leaving out the last one keeps it incomplete, so no digest
    // comparison can settle it yet.
    for (int32_t n = 128; n < 136; ++n)
        d.write(n, SourceOf(1, 1));
    EXPECT_EQ(d.r.checkPart(2).result, PartCheck::Incomplete);
    EXPECT_FALSE(d.r.holdsPart(2));
    d.write(136, SourceOf(1, 1));
    EXPECT_EQ(d.r.checkPart(2).result, PartCheck::Verified);
    EXPECT_TRUE(d.r.holdsPart(2));
    EXPECT_EQ(d.r.partsHeld(), 1);
    EXPECT_FALSE(d.r.holdsPart(0));
    EXPECT_EQ(d.r.checkPart(2).result, PartCheck::Verified) << "checked once, held since";
}

TEST(StoreFileResourceParts, AFailedPartNamesEverySenderAndIsFetchedAgain) {
    PartedDownload d;
    const PieceSource good = SourceOf(0x0100000A, 7000);
    const PieceSource bad = SourceOf(0x0200000A, 7001);
    for (int32_t n = 0; n < 64; ++n)
        d.write(n, n < 40 ? good : bad, n == 50);
    for (int32_t n = 64; n < 128; ++n)
        d.write(n, good);
    // Taken after both parts are written and before the check, so the difference below is just the
    // part that the failed check takes back from the progress count.
    const int64_t before = d.progress.received.load();

    const PartCheck failed = d.r.checkPart(0);
    EXPECT_EQ(failed.result, PartCheck::Failed);
    EXPECT_EQ(failed.part, 0);
    EXPECT_EQ(failed.senders, (std::vector<PieceSource>{good, bad}));
    EXPECT_FALSE(d.r.hasPiece(0));
    EXPECT_FALSE(d.r.hasPiece(63));
    EXPECT_FALSE(d.r.partComplete(0));
    EXPECT_EQ(d.progress.received.load(), before - FileResource::kChunkSize);
    EXPECT_EQ(d.r.checkPart(1).result, PartCheck::Verified) << "the other part is not touched";

    for (int32_t n = 0; n < 64; ++n)
        d.write(n, good);
    EXPECT_EQ(d.r.checkPart(0).result, PartCheck::Verified);
    EXPECT_EQ(d.r.partsHeld(), 2);
}

TEST(StoreFileResourceParts, WithoutItsDigestAPartIsUncheckedAndNotHeld) {
    FileResource r;
    ASSERT_TRUE(r.allocate(1000));
    std::vector<uint8_t> piece(512, 1);
    ASSERT_TRUE(r.writePiece(0, 0, piece));
    ASSERT_TRUE(r.writePiece(0, 1, piece));
    // Both pieces of this 1000-byte file are present, so the part is complete; only the missing
    // digest keeps it from being held.
    EXPECT_EQ(r.checkPart(0).result, PartCheck::Unchecked);
    EXPECT_FALSE(r.holdsPart(0));
    EXPECT_EQ(r.firstPartWithoutDigest(), 0);

    // The digest values do not matter here, because each call is refused for its size or part
    // range. A 1000-byte file has one part, so only index 0 with a single digest would fit.
    const std::vector<Sha1Digest> one(1), two(2);
    EXPECT_FALSE(r.addPartDigests(999, 0, one)) << "another file's size";
    EXPECT_FALSE(r.addPartDigests(1000, 0, two)) << "more parts than the file has";
    EXPECT_FALSE(r.addPartDigests(1000, 2, one)) << "beyond the file";
    EXPECT_EQ(r.checkPart(-1).result, PartCheck::Incomplete);
    EXPECT_EQ(r.checkPart(5).result, PartCheck::Incomplete);
}

TEST(StoreFileResourceParts, ALoadedFileHoldsEveryPart) {
    test::TempDir dir;
    const std::vector<uint8_t> bytes = Pattern(70000, 9);
    test::WriteBytes(dir.Path("f"), bytes);
    FileResource r;
    ASSERT_TRUE(r.load(dir.Path("f")));
    // No part digests are supplied here; loading from disk is enough for all three parts,
    // including the short last one, to count as held.
    EXPECT_EQ(r.partsHeld(), 3);
    EXPECT_TRUE(r.holdsPart(2));
}

}  // namespace
}  // namespace nexlo
