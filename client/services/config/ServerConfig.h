// The server configuration: every address the client opens and the page-pattern list that
// picks popup skins, read once at window creation from the working configureUrl.ini in the
// shared data folder after refreshing it from the installation and from the update engine, with
// the site's own values (site.ini in the program folder) laid over it.
// User-interface thread; the record is a plain value that HTML windows copy.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/include/Nexlo.h"

inline constexpr int kMaxPagePatterns = 50;

// One named pattern: `pattern` is searched for, case-sensitively, in URLs and page titles;
// `name` is the picture-name prefix of the popup skin it selects (for example "error").
struct PagePattern {
    std::u16string name;
    std::u16string pattern;
};

struct ServerConfig {
    std::u16string website;
    std::u16string index;
    std::u16string logout;
    std::u16string getTicket;
    std::u16string pcSerial;  // the report address, the disk serial appended
    std::u16string clientVersion;
    // Valid entries of pagePatterns, 0 to kMaxPagePatterns; used in list order, first wins.
    std::int32_t count = 0;
    std::array<PagePattern, kMaxPagePatterns> pagePatterns{};
};

// The engine entry points come as bound from the engine library, null when missing.
struct ServerConfigSources {
    std::u16string programFolder;     // holds the installed configureUrl.ini and site.ini
    std::u16string sharedDataFolder;  // holds the working copy and the engine's "Ini." files
    NexloSetPathFn setPath = nullptr;
    NexloGetVerFn getVer = nullptr;
    // The disk serial appended to pcSerial; GetDiskSerial when empty.
    std::function<std::u16string()> diskSerial;
    // The publisher's public key that signs configuration files; empty: the program folder's
    // "release-key.pub".
    std::string releaseKeyPath;
};

// Versions compare as text, code unit by code unit: "9" > "10", "1.0.0.10" < "1.0.0.9".
inline bool IsNewerVersion(std::u16string_view candidate, std::u16string_view current) {
    return candidate > current;
}

// True when an engine version text may name a file "Ini." + version inside the shared data
// folder: 1 to 19 characters, no path separator, no "..", no control character.
bool IsSafeVersionName(std::string_view version);

// The serial as it may stand at the end of an address: letters, digits and "-._~" unchanged,
// every other byte of its UTF-8 form percent-encoded.
std::u16string EncodeForUrl(std::u16string_view serial);

// Refreshes the working copy and reads it into `config`: 0, or kResultConfigIncomplete (-1016)
// at the first missing value (the fields read so far stay). Entries past kMaxPagePatterns have
// no place in the record and are not read; a negative count reads as 0.
//
// The working copy lives in a folder every user can write, and the engine's "Ini." files came
// from peers: an engine file becomes the working copy only when it carries the publisher's
// signature (as installers do), and the working copy is used only when it verifies or is the
// installed copy byte for byte. Otherwise the installed copy, which belongs to root, is read
// instead, and one line on stderr says why. Only the verified text is ever parsed.
int LoadServerConfig(const ServerConfigSources& sources, ServerConfig& config);
