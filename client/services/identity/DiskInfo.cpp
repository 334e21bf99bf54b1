/*
 * Chooses one disk from the block-device directory and extracts its serial and model as compact
 * text. Load drives the work: FindFirstDisk supplies the name, up to three identify requests go to
 * the device node, and LoadFromSysfs steps in when they yield no serial. Both routes end in
 * SetText, which fills the fixed-size fields that GetDiskSerial converts to UTF-16. The helpers
 * signal failure through empty or false results, and Load turns these into its return code.
 */
#include "client/services/identity/DiskInfo.h"

#include <fcntl.h>
#include <linux/hdreg.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <tuple>
#include <vector>

#include "base/text/Utf.h"

namespace {

// Both ranges are inclusive: 10 to 19 is ten words or 20 bytes, 27 to 46 is twenty words or 40
// bytes, so either text fits a 64-byte field with its terminator.
constexpr int kSerialFirstWord = 10;
constexpr int kSerialLastWord = 19;
constexpr int kModelFirstWord = 27;
constexpr int kModelLastWord = 46;
constexpr std::size_t kMaxSysfsBytes = 4096;

// Interior blanks go as well as padding, so "AB 12  " becomes "AB12".
std::string DropNulsAndBlanks(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != '\0' && c != ' ')
            out.push_back(c);
    }
    return out;
}

// The first bytes of a small sysfs file; nullopt when it cannot be read.
std::optional<std::string> ReadSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::string out(kMaxSysfsBytes, '\0');
    std::size_t filled = 0;
    // A read may return less than was asked for, so the loop goes on until end of file or 4096
    // bytes; longer content is cut there.
    while (filled < out.size()) {
        const ssize_t got = ::read(fd, out.data() + filled, out.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        // An error before the first byte yields nullopt, while a later one keeps what was already
        // read. An empty file is a success with an empty string.
        if (got <= 0) {
            if (got < 0 && filled == 0) {
                ::close(fd);
                return std::nullopt;
            }
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    out.resize(filled);
    return out;
}

// A sysfs text attribute: one line, its line break not part of the text.
std::string SysfsText(const std::string& path) {
    // An unreadable attribute and an empty one look the same to callers: both give an empty
    // string.
    std::optional<std::string> text = ReadSmallFile(path);
    if (!text)
        return {};
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r'))
        text->pop_back();
    return DropNulsAndBlanks(*text);
}

bool IsCandidateName(std::string_view name) {
    static constexpr std::string_view kSkipped[] = {"loop", "ram", "zram", "sr", "fd",
                                                    "md",   "dm-", "nbd",  "zd"};
    if (name.empty() || name.front() == '.')
        return false;
    // These are prefix matches, so "sr" also covers "sr0". For a name shorter than the prefix,
    // substr returns what there is and the comparison simply fails.
    for (std::string_view prefix : kSkipped) {
        if (name.substr(0, prefix.size()) == prefix)
            return false;
    }
    return true;
}

// The position in the table is the rank, lower being preferred: "nvme0n1" gives 0, "sda" gives 1,
// and a name of no listed kind gives 6, after the known ones.
int KindRank(std::string_view name) {
    static constexpr std::string_view kKinds[] = {"nvme", "sd", "vd", "xvd", "hd", "mmcblk"};
    for (std::size_t i = 0; i < std::size(kKinds); ++i) {
        if (name.substr(0, kKinds[i].size()) == kKinds[i])
            return static_cast<int>(i);
    }
    return static_cast<int>(std::size(kKinds));
}

// The identify block in its little-endian byte layout from the kernel's native words.
std::array<std::uint8_t, kIdentifyBlockBytes> WordsToBytes(const std::uint16_t (&words)[256]) {
    std::array<std::uint8_t, kIdentifyBlockBytes> bytes{};
    for (std::size_t i = 0; i < 256; ++i) {
        // Shifts and masks make the result independent of the host's byte order: word 0x4142 is
        // stored as 0x42, 0x41, and AtaIdentifyText, taking the high byte first, reads it back as
        // "AB".
        bytes[2 * i] = static_cast<std::uint8_t>(words[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
    }
    return bytes;
}

bool IdentifyByHdio(int fd, std::array<std::uint8_t, kIdentifyBlockBytes>& block) {
    std::uint16_t words[256] = {};
    if (::ioctl(fd, HDIO_GET_IDENTITY, words) != 0)
        return false;
    block = WordsToBytes(words);
    return true;
}

// ATA PASS-THROUGH (16) of IDENTIFY DEVICE (0xEC) or IDENTIFY PACKET DEVICE (0xA1).
bool IdentifyByAtaPassThrough(int fd, std::uint8_t command,
                              std::array<std::uint8_t, kIdentifyBlockBytes>& block) {
    std::uint8_t cdb[16] = {};
    cdb[0] = 0x85;    // ATA PASS-THROUGH (16)
    cdb[1] = 4 << 1;  // protocol: PIO data-in
    cdb[2] = 0x0E;    // data from the device, length in sectors, in the sector count
    cdb[6] = 1;       // one sector
    cdb[13] = 0xA0;   // device register
    cdb[14] = command;
    std::uint8_t sense[32] = {};
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.cmd_len = sizeof cdb;
    io.cmdp = cdb;
    io.dxfer_direction = SG_DXFER_FROM_DEV;
    // The reply is written straight into the caller's block, so its content counts only when this
    // function returns true.
    io.dxferp = block.data();
    io.dxfer_len = static_cast<unsigned>(block.size());
    io.sbp = sense;
    io.mx_sb_len = sizeof sense;
    io.timeout = 3000;
    // A successful ioctl shows only that the request was carried through; the device's own verdict
    // is in the status fields.
    if (::ioctl(fd, SG_IO, &io) != 0)
        return false;
    if (io.host_status != 0 || (io.driver_status & 0x0F) != 0)
        return false;
    if (io.masked_status == 0)
        return true;
    // Some translators report success as sense data: descriptor format, no error sense key.
    const bool descriptor = io.sb_len_wr >= 2 && (sense[0] & 0x7F) == 0x72;
    const int senseKey = descriptor ? (sense[1] & 0x0F) : -1;
    return io.masked_status == 0x01 /* CHECK CONDITION */ && (senseKey == 0 || senseKey == 1);
}

// Load takes an all-zero block as no answer and moves on to the next request, even though the
// ioctl itself succeeded.
bool AllZero(const std::array<std::uint8_t, kIdentifyBlockBytes>& block) {
    return std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

std::string AtaIdentifyText(const std::uint8_t* block, std::size_t size, int firstWord,
                            int lastWord) {
    std::string text;
    if (block == nullptr || firstWord < 0)
        return text;
    for (int word = firstWord; word <= lastWord; ++word) {
        const std::size_t low = static_cast<std::size_t>(word) * 2;
        // Both bytes of a word must lie inside the block. Word 10 uses bytes 21 and 20, so it
        // needs a size of at least 22; a shorter block ends the text early.
        if (low + 1 >= size)
            break;
        text.push_back(static_cast<char>(block[low + 1]));
        text.push_back(static_cast<char>(block[low]));
    }
    return DropNulsAndBlanks(text);
}

std::string SerialFromVpdPage80(const std::uint8_t* page, std::size_t size) {
    if (page == nullptr || size < 4 || page[1] != 0x80)
        return {};
    const std::size_t length = (static_cast<std::size_t>(page[2]) << 8) | page[3];
    // The length the page declares is capped by the bytes really present: a declared 20 in a
    // 14-byte page yields 10 bytes of text.
    const std::size_t available = std::min(length, size - 4);
    return DropNulsAndBlanks(std::string_view(reinterpret_cast<const char*>(page + 4), available));
}

// Sorting tuples does the choosing, field by field: fixed before removable, then kind rank, then
// name length, then name. Length comes before the name so that "sdz" precedes "sdaa", which plain
// text order would reverse. A directory error ends the scan, but disks already collected still
// compete.
std::string FindFirstDisk(const std::string& sysBlockRoot) {
    std::vector<std::tuple<bool, int, std::size_t, std::string>> disks;
    std::error_code error;
    for (std::filesystem::directory_iterator it(sysBlockRoot, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!IsCandidateName(name))
            continue;
        std::error_code ignored;
        if (!std::filesystem::exists(it->path() / "device", ignored))
            continue;
        // A missing or unreadable attribute gives an empty string, so such a disk counts as fixed.
        const bool removable = SysfsText((it->path() / "removable").string()) == "1";
        disks.emplace_back(removable, KindRank(name), name.size(), name);
    }
    if (disks.empty())
        return {};
    std::sort(disks.begin(), disks.end());
    return std::get<3>(disks.front());
}

void CMyDiskInfo::Clear() {
    std::memset(m_strModel, 0, sizeof m_strModel);
    std::memset(m_strSerial, 0, sizeof m_strSerial);
}

void CMyDiskInfo::SetText(char (&target)[kTextBytes], std::string_view text) {
    std::memset(target, 0, kTextBytes);
    // At most 63 bytes are copied over the zeroed field, so the last byte stays NUL however long
    // the text is.
    std::memcpy(target, text.data(), std::min(text.size(), kTextBytes - 1));
}

void CMyDiskInfo::SetFromIdentifyBlock(const std::uint8_t* block, std::size_t size) {
    SetText(m_strSerial, AtaIdentifyText(block, size, kSerialFirstWord, kSerialLastWord));
    SetText(m_strModel, AtaIdentifyText(block, size, kModelFirstWord, kModelLastWord));
}

// Tries three places for the serial, each only if the previous one gave nothing. Without a serial
// it returns false before touching either field, which lets Load keep a model it already has.
bool CMyDiskInfo::LoadFromSysfs(const DiskSources& sources, const std::string& disk) {
    const std::string base = sources.sysBlockRoot + "/" + disk;
    std::string serial = SysfsText(base + "/device/serial");
    if (serial.empty())
        serial = SysfsText(base + "/serial");
    if (serial.empty()) {
        if (std::optional<std::string> page = ReadSmallFile(base + "/device/vpd_pg80")) {
            serial = SerialFromVpdPage80(reinterpret_cast<const std::uint8_t*>(page->data()),
                                         page->size());
        }
    }
    if (serial.empty())
        return false;
    SetText(m_strSerial, serial);
    // The model is replaced together with the serial, so both come from the same source; it may
    // end up empty without making the load fail.
    SetText(m_strModel, SysfsText(base + "/device/model"));
    return true;
}

int CMyDiskInfo::Load(const DiskSources& sources) {
    Clear();
    const std::string disk = FindFirstDisk(sources.sysBlockRoot);
    if (disk.empty())
        return -1;

    // The code advances with progress: -1 until the device node opens, -3 until an identify block
    // is obtained, then 0.
    int result = -1;
    const std::string device = sources.deviceRoot + "/" + disk;
    const int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        result = -3;
        struct stat st {};
        // The requests share this buffer and run in order until one succeeds with a block that is
        // not all zero; the rest are then skipped.
        std::array<std::uint8_t, kIdentifyBlockBytes> block{};
        // Disk-control requests go to block devices only, never to whatever else sits there.
        if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) &&
            ((IdentifyByHdio(fd, block) && !AllZero(block)) ||
             (IdentifyByAtaPassThrough(fd, 0xEC, block) && !AllZero(block)) ||
             (IdentifyByAtaPassThrough(fd, 0xA1, block) && !AllZero(block)))) {
            result = 0;
            SetFromIdentifyBlock(block.data(), block.size());
        }
        ::close(fd);
    }
    // An identify block with a blank serial is not enough to stop here; sysfs is still asked. If
    // that fails too, the result stays 0, with the model kept and the serial empty.
    if (result == 0 && m_strSerial[0] != '\0')
        return 0;
    if (LoadFromSysfs(sources, disk))
        return 0;
    if (result != 0)
        Clear();
    return result;
}

// Every failure code collapses into an empty string, which is also what a disk with a blank serial
// gives.
std::u16string GetDiskSerial(const DiskSources& sources) {
    CMyDiskInfo info;
    if (info.Load(sources) != 0)
        return {};
    return Utf8ToUtf16(info.m_strSerial);
}
