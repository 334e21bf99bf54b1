// The root helper's work, apart from its fixed paths so that tests can run it in a folder of
// their own: read the release the caller names (as the caller), copy it into a private folder of
// root's, verify the publisher's signature there, read the package's control fields, decide, and
// install it with the system's package tools. The parsers take outside input (arguments, the
// tools' output, which carries the package's own control data). Single-threaded.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/helper/InstallResult.h"

namespace install_update {

// The release's file name from the command line: exactly one argument, an absolute path of at
// most 4095 bytes without control characters. Empty when the command line is anything else.
std::string ParseArguments(int argc, const char* const* argv);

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

// Starts `program` (an absolute path, no shell) with `args` and a fixed, minimal environment,
// stdin from /dev/null; captures at most 64 KiB of its standard output into `output` when given
// (otherwise it goes to ours). Returns the exit status, or -1 when it did not run or was killed.
using ProgramRunner = std::function<int(const std::string& program,
                                        const std::vector<std::string>& args, std::string* output)>;
int RunProgram(const std::string& program, const std::vector<std::string>& args,
               std::string* output);

// The places and tools the helper uses; main() passes the fixed ones.
struct HelperSetup {
    std::string workFolder;   // root's private folder, made with mode 0700
    std::string publicKey;    // the installed publisher key (PEM)
    std::string packageName;  // "zelvo"
    std::string dpkg, dpkgDeb, dpkgQuery, aptGet;
    ProgramRunner run = RunProgram;
    // The caller whose access rights the release is opened with (pkexec's PKEXEC_UID); 0 opens
    // it as root (the helper called directly by root).
    uid_t callerUid = 0;
    gid_t callerGid = 0;
};

// The whole job for the release at `release`; the result, with a one-line reason on stderr.
int InstallRelease(const HelperSetup& setup, const std::string& release);

// The English line the helper prints for a result.
const char* InstallResultText(int result);

}  // namespace install_update
