// The releases the server offers: per application, the current application file and
// configuration file with their versions, sizes and SHA-1 digests. Read once at start from the
// catalogue folder and immutable afterwards, so the server's one thread reads it without care.
//
// Catalogue layout (one folder per application, named by the application name the engines log in
// with; its SHA-1 is the identifier in their packets):
//
//     <catalogue>/<appname>/release.ini
//     <catalogue>/<appname>/<the two files it names>
//
// release.ini holds "key = value" lines ('#' and ';' start comments, a "[release]" line is
// allowed): app, app-version, ini, ini-version. The file names are plain names inside the
// application's folder; versions are 1 to 19 printable characters that can form a file name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/store/Sha1.h"

namespace nexlo::server {

// Result codes of the catalogue (0 success).
inline constexpr int kCatalogueOk = 0;
inline constexpr int kCatalogueUnreadable = -1;  // folder or release.ini cannot be read
inline constexpr int kCatalogueBadRelease = -2;  // release.ini is malformed or incomplete
inline constexpr int kCatalogueBadFile = -3;     // a named file is missing, unreadable or too large
inline constexpr int kCatalogueBadName = -4;     // an application folder name cannot be used
inline constexpr int kCatalogueEmpty = -5;       // no application at all
inline constexpr int kCatalogueTooLarge = -6;    // more applications than the server keeps

inline constexpr const char* kReleaseFileName = "release.ini";
inline constexpr std::size_t kMaxApplications = 256;
inline constexpr std::size_t kMaxVersionLength = 19;  // what an engine's record keeps
inline constexpr std::size_t kMaxAppNameLength = 99;  // what an engine accepts
inline constexpr std::size_t kMaxReleaseEntrySize = 4096;

// What release.ini says, before the files are looked at.
struct ReleaseEntry {
    std::string appFile;
    std::string appVersion;
    std::string iniFile;
    std::string iniVersion;
};

struct ReleaseFile {
    std::string path;  // full path, for messages
    std::string version;
    int32_t size = 0;
    Sha1Digest digest = {};
    std::string digestHex;  // 40 upper-case characters
    // SHA-1 of each 32 KiB part, given to downloaders that take part in a swarm.
    std::vector<Sha1Digest> partDigests;
};

struct Release {
    std::string appName;
    AppId appId = {};
    std::string appIdHex;
    ReleaseFile app;
    ReleaseFile ini;
};

// True for a version an engine can keep and name a file after.
bool IsUsableVersion(std::string_view version);
// True for a file name without any folder part.
bool IsPlainFileName(std::string_view name);

// Parses the text of a release.ini; on failure `error` says which line is wrong and why.
int ParseReleaseFile(std::string_view text, ReleaseEntry& spec, std::string& error);

// Reads every <folder>/<appname>/release.ini and hashes the files it names (with the store's
// hashFile). On failure `releases` is left empty and `error` is one line naming the problem and
// what to do about it.
int LoadCatalogue(const std::string& folder, std::vector<Release>& releases, std::string& error);

}  // namespace nexlo::server
