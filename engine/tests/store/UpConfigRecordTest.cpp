/*
 * Pins the byte image of UpConfigRecord, so that a change to its fields or packing fails here
 * before it can misread stored records. One test compares offsets and sizes with a fixed table,
 * one looks at the raw bytes of the two integers, and one fills a record with unterminated text
 * and has TerminateRecordTexts bound it.
 */
#include "engine/src/store/UpConfigRecord.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace nexlo {
namespace {

// The offsets are running sums of the sizes, with no padding between fields: appSize at 450 takes
// 4 bytes, so iniPath starts at 454, and iniSize at 754 ends the record at 758.
TEST(StoreUpConfigRecord, EveryFieldSitsAtItsStoredOffset) {
    struct Field {
        const char* name;
        size_t offset;
        size_t expectedOffset;
        size_t size;
        size_t expectedSize;
    };
    UpConfigRecord r;
    const Field fields[] = {
        {"appName", offsetof(UpConfigRecord, appName), 0, sizeof r.appName, 100},
        {"systemText", offsetof(UpConfigRecord, systemText), 100, sizeof r.systemText, 30},
        {"appId", offsetof(UpConfigRecord, appId), 130, sizeof r.appId, 20},
        {"appPath", offsetof(UpConfigRecord, appPath), 150, sizeof r.appPath, 260},
        {"appVersion", offsetof(UpConfigRecord, appVersion), 410, sizeof r.appVersion, 20},
        {"appDigest", offsetof(UpConfigRecord, appDigest), 430, sizeof r.appDigest, 20},
        {"appSize", offsetof(UpConfigRecord, appSize), 450, sizeof r.appSize, 4},
        {"iniPath", offsetof(UpConfigRecord, iniPath), 454, sizeof r.iniPath, 260},
        {"iniDigest", offsetof(UpConfigRecord, iniDigest), 714, sizeof r.iniDigest, 20},
        {"iniVersion", offsetof(UpConfigRecord, iniVersion), 734, sizeof r.iniVersion, 20},
        {"iniSize", offsetof(UpConfigRecord, iniSize), 754, sizeof r.iniSize, 4},
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.offset, f.expectedOffset);
        EXPECT_EQ(f.size, f.expectedSize);
    }
    EXPECT_EQ(sizeof(UpConfigRecord), 758u);
}

// Neither 450 nor 754 is a multiple of 4, so natural alignment would move both fields. -2 is
// stored as FE FF FF FF.
TEST(StoreUpConfigRecord, SizesAreStoredLittleEndianAtUnalignedOffsets) {
    UpConfigRecord r;
    r.appSize = -2;
    r.iniSize = 0x01020304;
    uint8_t bytes[sizeof r];
    std::memcpy(bytes, &r, sizeof r);
    EXPECT_EQ(bytes[450], 0xFE);
    EXPECT_EQ(bytes[453], 0xFF);
    EXPECT_EQ(bytes[754], 0x04);
    EXPECT_EQ(bytes[757], 0x01);
}

TEST(StoreUpConfigRecord, TerminatingTextsBoundsUnterminatedFields) {
    uint8_t bytes[sizeof(UpConfigRecord)];
    std::memset(bytes, 'x', sizeof bytes);
    UpConfigRecord r;
    std::memcpy(static_cast<void*>(&r), bytes, sizeof r);
    // No field holds a zero byte at this point, so strlen would run on into the next one;
    // afterwards the last byte of each text ends it, which leaves 99 of appName's 100 characters.
    TerminateRecordTexts(r);
    EXPECT_EQ(std::strlen(r.appName), 99u);
    EXPECT_EQ(std::strlen(r.systemText), 29u);
    EXPECT_EQ(std::strlen(r.appPath), 259u);
    EXPECT_EQ(std::strlen(r.appVersion), 19u);
    EXPECT_EQ(std::strlen(r.iniPath), 259u);
    EXPECT_EQ(std::strlen(r.iniVersion), 19u);
    // Binary fields are left as stored.
    EXPECT_EQ(r.appId[19], 'x');
    EXPECT_EQ(r.iniDigest[0], 'x');
}

}  // namespace
}  // namespace nexlo
