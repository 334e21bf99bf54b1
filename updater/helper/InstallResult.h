// What Ravelo and the root helper that installs a packaged release agree on: where the helper
// is, how it is started, and what its exit status means. Nothing here keeps state; any thread.
#pragma once

// An installed (packaged) client's program folder; Ravelo lives in its "Ravelo" subfolder.
inline constexpr char kPackagedProgramFolder[] = "/opt/zelvo";
// The helper, started only through pkexec, which asks polkit for the helper's own action.
inline constexpr char kInstallHelperPath[] = "/usr/libexec/zelvo/install-update";
inline constexpr char kPkexecPath[] = "/usr/bin/pkexec";
inline constexpr char kInstallActionId[] = "org.orvex.zelvo.install-update";

// Exit status of the helper (and of pkexec in front of it).
enum InstallResult : int {
    kInstallOk = 0,
    kInstallUsage = 2,            // not exactly one absolute file name, or not run as root
    kInstallUnreadable = 3,       // the release cannot be read (missing, not a file, too large)
    kInstallNotSigned = 4,        // no valid publisher signature under the installed public key
    kInstallWrongPackage = 5,     // not the "zelvo" package of this machine's architecture
    kInstallNotNewer = 6,         // not newer than the installed version (or nothing installed)
    kInstallFailed = 7,           // the system's package tools did not install it
    kInstallInternal = 8,         // the helper's private folder or a tool could not be used
    kInstallNotAuthorised = 126,  // pkexec: polkit refused, or the authentication was dismissed
    kInstallPkexecFailed = 127,   // pkexec: the helper could not be started
};
