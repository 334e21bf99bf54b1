// The root helper's work, apart from its fixed paths so that tests can run it in a folder of
// their own: under a lock that allows one run at a time, read the release once (with the
// caller's own rights, or from the descriptor the caller handed over), verify the publisher's
// signature on the bytes held in memory, write the payload into a private folder of root's, read
// the package's control fields, decide, install it with the system's package tools and check
// that dpkg then shows it. The parsers take outside input (arguments, the settings file, the
// tools' output, which carries the package's own control data). Single-threaded.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/helper/InstallResult.h"

namespace install_update {

// The release's file name from the command line: exactly one argument, an absolute path of at
// most 4095 bytes without control characters, or "-" (the release is standard input). Empty
// when the command line is anything else.
std::string ParseArguments(int argc, const char* const* argv);

// The helper's settings, in the section [InstallUpdate] of the site's settings file (an INI
// file: "[Section]" lines, "Name=value" lines with spaces around either allowed, ";" and "#"
// comments, blank lines; other sections are the client's and not looked at). The one setting is
// MaxReleaseMiB, the largest release read (1 to 4096). nullopt when the section holds anything
// else, or the text is over 64 KiB.
inline constexpr std::int64_t kDefaultMaxReleaseSize = std::int64_t{256} << 20;
struct HelperSettings {
    std::int64_t maxReleaseSize = kDefaultMaxReleaseSize;
};
std::optional<HelperSettings> ParseHelperSettings(std::string_view text);

// "Name: value" lines as the package tools print them (dpkg-deb --field, dpkg-query with a
// format of that shape). Only `names` are kept; a name given twice, a continuation line, a line
// without ": ", or more than 64 KiB of text makes the whole text invalid (nullopt).
struct ControlFields {
    std::vector<std::pair<std::string, std::string>> fields;
    // The value of `name`, empty when absent.
    std::string Get(std::string_view name) const;
};
std::optional<ControlFields> ParseControlFields(std::string_view text,
                                                const std::vector<std::string_view>& names);

// A Debian version as dpkg accepts it: [epoch:]upstream[-revision], upstream starting with a
// digit, only alphanumerics and ". + ~ -" (":" only after a numeric epoch), at most 100 bytes.
bool IsDebianVersion(std::string_view version);
// A package name or architecture: lower-case alphanumerics and "+ - .", 1 to 64 bytes.
bool IsDebianName(std::string_view name);

// What the decision looks at.
struct ReleaseFacts {
    std::string package;       // of the release
    std::string version;       // of the release
    std::string architecture;  // of the release
    std::string nativeArchitecture;
    std::string installedStatus;  // "installed" when the client package is fully installed
    std::string installedVersion;
};
// kInstallOk when the release is the client package for this architecture and strictly newer
// (by `isNewer`, dpkg's own comparison) than the installed one.
int DecideRelease(
    const ReleaseFacts& facts,
    const std::function<bool(const std::string& newer, const std::string& older)>& isNewer);

// Starts `program` (an absolute path, no shell) with `args`, a fixed, minimal environment, the
// default signal dispositions and an empty signal mask, stdin from /dev/null, and its standard
// output and error through a pipe that is read here (never a terminal): the first 64 KiB of
// the output into `output` when given, else the last 4 KiB to our standard error when it fails.
// Returns the exit status, or -1 when it did not run or was killed.
using ProgramRunner = std::function<int(const std::string& program,
                                        const std::vector<std::string>& args, std::string* output)>;
int RunProgram(const std::string& program, const std::vector<std::string>& args,
               std::string* output);

// Whose rights a named release is opened with: pkexec's caller with all their groups; without
// one, nobody (uid and gid 65534, no groups), never root.
struct Caller {
    uid_t uid = 65534;
    gid_t gid = 65534;
    std::vector<gid_t> groups;
};
// The caller pkexec names in `pkexecUid` (its PKEXEC_UID, null when unset), with the primary
// and supplementary groups of that user from the system's user database.
Caller FindCaller(const char* pkexecUid);

// Opens `path` for reading as `caller` in a child process that has dropped to the caller's uid,
// gid and groups, and hands the descriptor back over a socket: never through a final symbolic
// link, never blocking on a FIFO. -1 when the caller cannot open it.
int OpenAsCaller(const std::string& path, const Caller& caller);

// The places and tools the helper uses; main() passes the fixed ones.
struct HelperSetup {
    // root's folder for the helper: its lock file "lock" and one private folder per run
    // ("run-XXXXXX", which apt's sandbox user may enter but not list); mode 0711.
    std::string workFolder;
    std::string publicKey;    // the installed publisher key file (PEM, one or more keys)
    std::string packageName;  // "zelvo"
    std::string dpkg, dpkgDeb, dpkgQuery, aptGet;
    ProgramRunner run = RunProgram;
    Caller caller;
    // The descriptor read when the release is "-" (standard input, the caller's own open file).
    int releaseFd = 0;
    std::int64_t maxReleaseSize = kDefaultMaxReleaseSize;
};

// The whole job for the release at `release` (a path, or "-"); the result, with a one-line
// reason on stderr.
int InstallRelease(const HelperSetup& setup, const std::string& release);

// The English line the helper prints for a result.
const char* InstallResultText(int result);

}  // namespace install_update
