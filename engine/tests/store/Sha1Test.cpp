#include "engine/src/store/Sha1.h"

#include "engine/tests/store/StoreTestSupport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>

namespace nexlo {
namespace {

struct Vector {
    std::string message;
    const char* hex;
};

// FIPS 180-1 appendix A and B, and C (a million 'a'), plus the empty message.
const Vector kVectors[] = {
    {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
    {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
    {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
};

TEST(StoreSha1, StandardVectorsInBuffersAndFiles) {
    test::TempDir dir;
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.hex);
        EXPECT_EQ(DigestToHex(Sha1(v.message)), v.hex);

        std::string path = dir.Path("message");
        test::WriteText(path, v.message);
        Sha1Digest digest{};
        EXPECT_EQ(hashFile(path, digest), static_cast<int>(v.message.size()));
        EXPECT_EQ(DigestToHex(digest), v.hex);
    }
}

// Every length around the padding's block edges (55, 56, 63, 64 bytes ...), fed whole and in
// random pieces, against an independent implementation.
TEST(StoreSha1, MatchesAnotherImplementationAtEveryLengthAndSplit) {
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(300);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    for (size_t length = 0; length <= bytes.size(); ++length) {
        SCOPED_TRACE(length);
        Sha1Digest expected{};
        unsigned int size = 0;
        ASSERT_EQ(EVP_Digest(bytes.data(), length, expected.data(), &size, EVP_sha1(), nullptr), 1);
        EXPECT_EQ(Sha1(bytes.data(), length), expected);
        Sha1Stream stream;
        for (size_t at = 0; at < length;) {
            const size_t piece = std::min<size_t>(length - at, random() % 70);
            stream.add(bytes.data() + at, piece);
            at += piece;
        }
        EXPECT_EQ(stream.finish(), expected);
    }
}

TEST(StoreSha1, HashFileLeavesTheDigestAloneWhenTheFileIsUnusable) {
    test::TempDir dir;
    Sha1Digest digest{};
    digest.fill(0xAB);
    const Sha1Digest before = digest;
    EXPECT_EQ(hashFile(dir.Path("missing"), digest), -1);
    EXPECT_EQ(digest, before);
    // A folder is no file to hash: it counts as one that cannot be opened.
    EXPECT_EQ(hashFile(dir.Path(), digest), -1);
    EXPECT_EQ(digest, before);
}

TEST(StoreSha1, HashFileStreamsAcrossBlockBoundaries) {
    // Larger than the read block, and not a multiple of it, so the streamed digest must still
    // equal the digest of the whole buffer.
    test::TempDir dir;
    std::vector<uint8_t> bytes((3u << 20) + 7);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 13));
    test::WriteBytes(dir.Path("big"), bytes);
    Sha1Digest digest{};
    EXPECT_EQ(hashFile(dir.Path("big"), digest), static_cast<int>(bytes.size()));
    EXPECT_EQ(digest, Sha1(bytes.data(), bytes.size()));
}

TEST(StoreSha1, HexFormAndItsParsing) {
    Sha1Digest digest{};
    for (size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<uint8_t>(i * 13 + 0x0A);
    EXPECT_EQ(DigestToHex(digest), "0A1724313E4B5865727F8C99A6B3C0CDDAE7F401");

    Sha1Digest parsed{};
    EXPECT_TRUE(DigestFromHex("0a1724313e4b5865727f8c99a6b3c0cddae7f401", parsed));
    EXPECT_EQ(parsed, digest);

    Sha1Digest untouched{};
    untouched.fill(0x55);
    for (const char* bad : {"", "0A1724313E4B5865727F8C99A6B3C0CDDAE7F40",  // 39 characters
                            "0A1724313E4B5865727F8C99A6B3C0CDDAE7F4011",    // 41 characters
                            "0A1724313E4B5865727F8C99A6B3C0CDDAE7F4G1",     // not hexadecimal
                            "0A1724313E4B5865727F8C99A6B3C0CDDAE7F4 1"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(DigestFromHex(bad, untouched));
        EXPECT_EQ(untouched[0], 0x55);
    }
}

TEST(StoreSha1, AppIdIsTheDigestOfTheNameText) {
    EXPECT_EQ(DigestToHex(MakeAppId("abc")), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(DigestToHex(MakeAppId("")), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

}  // namespace
}  // namespace nexlo
