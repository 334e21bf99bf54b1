/*
 * Pins down how a disk's serial and model are taken from raw ATA and SCSI bytes and from a sysfs
 * tree. The byte-level tests build their input in memory; the FakeDisks tests write made-up dev
 * and sys folders into a temporary directory and hand both over in DiskSources, so the machine's
 * real disks play no part. Files written in one test stay for its later expectations, so the order
 * of the writes matters there.
 */
#include "client/services/identity/DiskInfo.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

using zelvo::test::TempDir;

namespace {

// An IDENTIFY block with `text` stored from word `firstWord` on in ATA order (high byte first).
std::array<std::uint8_t, kIdentifyBlockBytes> BlockWith(int firstWord, const std::string& text,
                                                        int model = -1,
                                                        const std::string& modelText = {}) {
    std::array<std::uint8_t, kIdentifyBlockBytes> block{};
    auto put = [&block](int word, const std::string& s) {
        for (std::size_t i = 0; i < s.size(); ++i) {
            // i ^ 1 swaps the characters in pairs: for word 10, character 0 goes to byte 21 and
            // character 1 to byte 20. Text that would run past the block is dropped.
            const std::size_t byte = static_cast<std::size_t>(word) * 2 + (i ^ 1);
            if (byte < block.size())
                block[byte] = static_cast<std::uint8_t>(s[i]);
        }
    };
    put(firstWord, text);
    if (model >= 0)
        put(model, modelText);
    return block;
}

TEST(AtaIdentifyText, TakesHighBytesFirstAndDropsEveryNulAndBlank) {
    // The strings with NULs are built with an explicit length, since a plain literal would end at
    // its first NUL. Blanks and NULs go from the middle too, not just from the ends.
    const struct {
        std::string stored;  // 20 characters of words 10..19
        std::string expected;
    } cases[] = {
        {"        WD-WCC4N1234", "WD-WCC4N1234"},
        {"ABC 123             ", "ABC123"},
        {std::string("AB\0\0CD  ", 8) + std::string(12, ' '), "ABCD"},
        {"12345678901234567890", "12345678901234567890"},
        {std::string(20, ' '), ""},
        {std::string(20, '\0'), ""},
    };
    for (const auto& c : cases) {
        const auto block = BlockWith(10, c.stored);
        EXPECT_EQ(AtaIdentifyText(block.data(), block.size(), 10, 19), c.expected) << c.stored;
    }
}

TEST(AtaIdentifyText, NeverReadsBeyondTheBlock) {
    const auto block = BlockWith(10, "ABCDEFGHIJKLMNOPQRST");
    // Only the first three words of the range lie inside 26 bytes.
    std::vector<std::uint8_t> shortBlock(block.begin(), block.begin() + 26);
    // 26 bytes hold words 0 to 12, so words 10, 11 and 12 give six characters.
    EXPECT_EQ(AtaIdentifyText(shortBlock.data(), shortBlock.size(), 10, 19), "ABCDEF");
    // 21 bytes end in the middle of word 10, and half a word yields nothing.
    EXPECT_EQ(AtaIdentifyText(shortBlock.data(), 21, 10, 19), "");
    EXPECT_EQ(AtaIdentifyText(nullptr, 512, 10, 19), "");
    // A negative first word gives an empty text instead of being moved up to word 0.
    EXPECT_EQ(AtaIdentifyText(block.data(), block.size(), -5, 19), "");
    // The text ends at word 19, so whatever part of this range lies in the block is zero and drops
    // out.
    EXPECT_EQ(AtaIdentifyText(block.data(), block.size(), 250, 400), "");
}

TEST(CMyDiskInfo, SplitsSerialAndModelOutOfTheBlock) {
    const auto block =
        BlockWith(10, "  S3Z9NB0K123456A   ", 27, "Samsung SSD 860 EVO 500GB               ");
    CMyDiskInfo info;
    info.SetFromIdentifyBlock(block.data(), block.size());
    EXPECT_STREQ(info.m_strSerial, "S3Z9NB0K123456A");
    EXPECT_STREQ(info.m_strModel, "SamsungSSD860EVO500GB");
}

TEST(SerialFromVpdPage80, ReadsTheLengthItDeclaresAndNoMore) {
    // The header is four bytes: the page code 0x80 in the second, the length in the last two, high
    // byte first. Here it declares 8, which covers "  XY 12 " and leaves "trailing" out.
    const std::string page = std::string("\x00\x80\x00\x08", 4) + "  XY 12 " + "trailing";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(page.data());
    EXPECT_EQ(SerialFromVpdPage80(bytes, page.size()), "XY12");
    // A length beyond the data is cut to the data.
    const std::string longer = std::string("\x00\x80\x01\x00", 4) + "AB";
    // The header declares 0x0100, that is 256 bytes, while two follow it.
    EXPECT_EQ(
        SerialFromVpdPage80(reinterpret_cast<const std::uint8_t*>(longer.data()), longer.size()),
        "AB");
    const std::string wrongPage = std::string("\x00\x83\x00\x02", 4) + "AB";
    EXPECT_EQ(SerialFromVpdPage80(reinterpret_cast<const std::uint8_t*>(wrongPage.data()),
                                  wrongPage.size()),
              "");
    // Three bytes are less than the header, so there is no length to read.
    EXPECT_EQ(SerialFromVpdPage80(bytes, 3), "");
}

// A sysfs block folder and a device folder of the test's own.
class FakeDisks : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.Path().empty()); }
    void Disk(const std::string& name, bool removable = false) {
        // The .keep file is there only to make the device folder exist, which is what marks a
        // physical disk.
        dir.Write("sys/" + name + "/device/.keep", "");
        dir.Write("sys/" + name + "/removable", removable ? "1\n" : "0\n");
    }
    DiskSources Sources() const { return {dir.Path("dev"), dir.Path("sys")}; }

    TempDir dir;
};

TEST_F(FakeDisks, FirstDiskPrefersFixedPhysicalDisks) {
    EXPECT_EQ(FindFirstDisk(dir.Path("sys")), "");
    // These three have a device folder and are not removable, so it is their names that rule them
    // out.
    Disk("loop0");
    Disk("sr0");
    Disk("dm-0");
    dir.Write("sys/zzz/removable", "0\n");  // no device behind it
    EXPECT_EQ(FindFirstDisk(dir.Path("sys")), "");
    Disk("sdb");
    EXPECT_EQ(FindFirstDisk(dir.Path("sys")), "sdb");
    Disk("sda", true);
    EXPECT_EQ(FindFirstDisk(dir.Path("sys")), "sdb");
    // Plain text order would put "sdaa" before "sdb"; the expected answer stays sdb.
    Disk("sdaa");
    Disk("sdc");
    EXPECT_EQ(FindFirstDisk(dir.Path("sys")), "sdb");
    // The NVMe disk goes ahead of sdb although its name is longer, so length alone does not decide
    // the order.
    Disk("nvme0n1");
    EXPECT_EQ(FindFirstDisk(dir.Path("sys")), "nvme0n1");
    EXPECT_EQ(FindFirstDisk(dir.Path("missing")), "");
}

TEST_F(FakeDisks, LoadFallsBackToTheSysfsSerial) {
    Disk("sda");
    // The declared length 0x0A is 10, exactly the characters of "  ZA1 B2C3".
    dir.Write("sys/sda/device/vpd_pg80", std::string("\x00\x80\x00\x0A", 4) + "  ZA1 B2C3");
    dir.Write("sys/sda/device/model", "ST1000DM003-1CH1\n");
    // An ordinary file in place of the device node cannot answer an identify request, which forces
    // the way through sysfs.
    dir.Write("dev/sda", "not a block device");
    CMyDiskInfo info;
    EXPECT_EQ(info.Load(Sources()), 0);
    EXPECT_STREQ(info.m_strSerial, "ZA1B2C3");
    EXPECT_STREQ(info.m_strModel, "ST1000DM003-1CH1");

    // A plain serial attribute wins over the page, its line break dropped.
    dir.Write("sys/sda/device/serial", " S4EV NF0M 123\n");
    EXPECT_EQ(GetDiskSerial(Sources()), u"S4EVNF0M123");
}

TEST_F(FakeDisks, LoadReportsWhyNothingWasRead) {
    CMyDiskInfo info;
    EXPECT_EQ(info.Load(Sources()), -1);  // no disk at all
    Disk("vda");
    EXPECT_EQ(info.Load(Sources()), -1);  // no device node, no serial
    dir.Write("dev/vda", "");
    EXPECT_EQ(info.Load(Sources()), -3);  // the node answers no identification
    EXPECT_STREQ(info.m_strSerial, "");
    EXPECT_STREQ(info.m_strModel, "");
    EXPECT_EQ(GetDiskSerial(Sources()), u"");
    // This serial lies directly in the disk's block folder, not under device as in the test above,
    // and is found there as well.
    dir.Write("sys/vda/serial", "BHYVE-1234\n");
    EXPECT_EQ(GetDiskSerial(Sources()), u"BHYVE-1234");
}

TEST_F(FakeDisks, LongSysfsSerialsAreCutToTheBuffer) {
    Disk("sda");
    // Cutting is not an error: Load still returns 0, and 63 characters remain in front of the
    // terminating NUL.
    dir.Write("sys/sda/device/serial", std::string(300, 'Q') + "\n");
    CMyDiskInfo info;
    ASSERT_EQ(info.Load(Sources()), 0);
    EXPECT_EQ(std::string(info.m_strSerial), std::string(63, 'Q'));
}

}  // namespace
