// The engine's persistent state record, stored in "upconfig.dat" byte for byte as held in memory
// (758 bytes, texts NUL-terminated, integers little-endian). Owned by the `FileStore` that holds
// it.
#pragma once

#include "engine/src/store/Sha1.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace nexlo {

#pragma pack(push, 1)
struct UpConfigRecord {
    char appName[100] = {};    // from Nexlo_Init
    char systemText[30] = {};  // "windows %d.%d.%d"
    AppId appId = {};          // SHA-1 of appName, or the identifier of the installing offer
    char appPath[260] = {};    // derived at every load: data folder + "App." + appVersion
    char appVersion[20] = {};  // at most 19 characters
    Sha1Digest appDigest = {};
    int32_t appSize = 0;     // -1 file could not be opened, -2 could not be read
    char iniPath[260] = {};  // derived at every load: data folder + "Ini." + iniVersion
    Sha1Digest iniDigest = {};
    char iniVersion[20] = {};  // at most 19 characters
    int32_t iniSize = 0;       // as appSize
};
#pragma pack(pop)

static_assert(sizeof(UpConfigRecord) == 758, "upconfig.dat holds exactly 758 bytes");
static_assert(std::endian::native == std::endian::little,
              "the record's integers are stored as held in memory, little-endian");

inline constexpr const char* kUpConfigFileName = "upconfig.dat";
inline constexpr const char* kUnknownVersion = "0.0.0.0";

// Forces the terminator of every stored text, so a record read from a damaged file can be
// handled as C strings without reading past a field.
void TerminateRecordTexts(UpConfigRecord& record);

}  // namespace nexlo
