// The identification of the computer's first disk: its ATA IDENTIFY data, read with the
// disk-control requests of the first disk, or the serial number the kernel exposes in sysfs
// when those are refused (as they are for a standard user). User-interface thread; the
// functions keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Size of an ATA IDENTIFY block: 256 little-endian 16-bit words.
inline constexpr std::size_t kIdentifyBlockBytes = 512;

// The text of words firstWord..lastWord of an IDENTIFY block (bytes in little-endian word
// layout, `size` of them): of every word the high byte first, then the low byte, with every NUL
// and blank dropped wherever it stands. Words beyond `size` are taken as missing.
std::string AtaIdentifyText(const std::uint8_t* block, std::size_t size, int firstWord,
                            int lastWord);

// The serial number of a SCSI unit serial number page (VPD page 0x80: four header bytes, the
// length in bytes 2 and 3, then the text), NULs and blanks dropped; empty when the page is
// malformed.
std::string SerialFromVpdPage80(const std::uint8_t* page, std::size_t size);

// Where the first disk is looked for; tests point both at folders of their own.
struct DiskSources {
    std::string deviceRoot = "/dev";
    std::string sysBlockRoot = "/sys/block";
};

// The name of the first disk under sysBlockRoot ("sda", "nvme0n1", ...): entries that are
// backed by a device, not loop, RAM, optical, floppy or mapper devices; fixed disks before
// removable ones, then by kind (nvme, sd, vd, xvd, hd, mmcblk) and name. Empty when none.
std::string FindFirstDisk(const std::string& sysBlockRoot);

class CMyDiskInfo {
public:
    static constexpr std::size_t kTextBytes = 64;

    virtual ~CMyDiskInfo() = default;

    // Reads the first disk: 0 when its identification was read (IDENTIFY data, else the sysfs
    // serial and model); -1 when there is no disk or it cannot be opened and sysfs has no
    // serial; -3 when the identification requests failed and sysfs has no serial. On failure
    // both texts are empty.
    int Load(const DiskSources& sources = {});

    // Fills both texts from an IDENTIFY block: serial words 10 to 19, model words 27 to 46.
    void SetFromIdentifyBlock(const std::uint8_t* block, std::size_t size);

    // NUL-terminated texts in the platform's code page (UTF-8 here), cut to 63 bytes.
    char m_strModel[kTextBytes] = {};
    char m_strSerial[kTextBytes] = {};

private:
    void Clear();
    void SetText(char (&target)[kTextBytes], std::string_view text);
    bool LoadFromSysfs(const DiskSources& sources, const std::string& disk);
};

// The first disk's serial number as UTF-16 text; empty when it cannot be read.
std::u16string GetDiskSerial(const DiskSources& sources = {});
