// The engine's persistent state record, stored in "upconfig.dat" byte for byte as held in memory
// (758 bytes, texts NUL-terminated, integers little-endian). Owned by the `FileStore` that holds
// it.
#pragma once

#include "engine/src/store/Sha1.h"

#include <cstddef>
#include <cstdint>

namespace nexlo {

// A signed 32-bit integer held as its 4 little-endian bytes, so it can sit at the record's
// unaligned offsets and be read and referenced like a plain int32_t.
class StoredInt32 {
public:
    constexpr StoredInt32(int32_t value = 0) { *this = value; }
    constexpr StoredInt32& operator=(int32_t value) {
        auto bits = static_cast<uint32_t>(value);
        for (int i = 0; i < 4; ++i)
            m_bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
        return *this;
    }
    constexpr operator int32_t() const {
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i)
            bits |= uint32_t{m_bytes[i]} << (8 * i);
        return static_cast<int32_t>(bits);
    }

private:
    uint8_t m_bytes[4] = {};
};

struct UpConfigRecord {
    char appName[100] = {};    // from Nexlo_Init
    char systemText[30] = {};  // "windows %d.%d.%d"
    AppId appId = {};          // SHA-1 of appName, or the identifier of the installing offer
    char appPath[260] = {};    // derived at every load: data folder + "App." + appVersion
    char appVersion[20] = {};  // at most 19 characters
    Sha1Digest appDigest = {};
    StoredInt32 appSize;     // -1 file could not be opened, -2 could not be read
    char iniPath[260] = {};  // derived at every load: data folder + "Ini." + iniVersion
    Sha1Digest iniDigest = {};
    char iniVersion[20] = {};  // at most 19 characters
    StoredInt32 iniSize;       // as appSize
};

// Every member is byte-aligned, so the layout has no padding on any target.
static_assert(sizeof(UpConfigRecord) == 758 && alignof(UpConfigRecord) == 1,
              "upconfig.dat holds exactly 758 bytes");

inline constexpr const char* kUpConfigFileName = "upconfig.dat";
inline constexpr const char* kUnknownVersion = "0.0.0.0";

// Forces the terminator of every stored text, so a record read from a damaged file can be
// handled as C strings without reading past a field.
void TerminateRecordTexts(UpConfigRecord& record);

}  // namespace nexlo
