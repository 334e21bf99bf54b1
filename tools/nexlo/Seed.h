// `nexlo seed`: puts a release into a data folder through the engine's file store — the two files
// under their versioned names and upconfig.dat naming their versions — so that an engine started
// on that folder logs in as up to date and serves the release. Host thread only.
#pragma once

#include <string>

#include "tools/nexlo/NexloOptions.h"

namespace nexlo::tool {

inline constexpr int kSeedOk = 0;
inline constexpr int kSeedBadVersion = -1;   // a version cannot name a file or is too long
inline constexpr int kSeedBadFile = -2;      // a given file cannot be read
inline constexpr int kSeedBadFolder = -3;    // the data or program folder cannot be made
inline constexpr int kSeedWriteFailed = -4;  // a file or the record cannot be written

struct SeedResult {
    std::string appPath;  // the versioned files written
    std::string iniPath;
    std::string recordPath;
    int32_t appSize = 0;
    int32_t iniSize = 0;
    std::string appDigestHex;
    std::string iniDigestHex;
};

// `dataFolder` and `programFolder` as given (programFolder empty = dataFolder). On failure
// `error` is one line saying what is wrong.
int SeedRelease(const std::string& dataFolder, const std::string& programFolder,
                const SeedOptions& seed, SeedResult& result, std::string& error);

}  // namespace nexlo::tool
