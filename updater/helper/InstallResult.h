// What Ravelo and the root helper that installs a packaged release agree on: where the helper
// is, how it is started, and what its exit status means. Nothing here keeps state; any thread.
#pragma once

// An installed (packaged) client's program folder; Ravelo lives in its "Ravelo" subfolder.
inline constexpr char kPackagedProgramFolder[] = "/opt/zelvo";
// The helper, started only through pkexec, which asks polkit for the helper's own action.
inline constexpr char kInstallHelperPath[] = "/usr/libexec/zelvo/install-update";
inline constexpr char kPkexecPath[] = "/usr/bin/pkexec";
inline constexpr char kInstallActionId[] = "org.orvex.zelvo.install-update";
// The helper's argument that says the release is its standard input, a descriptor the caller
// opened (so it is read with the caller's own rights and no path is looked up again).
inline constexpr char kReleaseOnStandardInput[] = "-";

// Exit status of the helper (and of pkexec in front of it).
enum InstallResult : int {
    kInstallOk = 0,
    kInstallUsage = 2,            // not exactly one absolute file name or "-", or not run as root
    kInstallUnreadable = 3,       // the caller cannot read the release, or it is not a plain file
    kInstallNotSigned = 4,        // no valid publisher signature under the installed public key
    kInstallWrongPackage = 5,     // not the "zelvo" package of this machine's architecture
    kInstallNotNewer = 6,         // not newer than the installed version (or nothing installed)
    kInstallFailed = 7,           // the package tools ran, and dpkg does not show the release
    kInstallInternal = 8,         // the helper's private folder or a tool could not be used
    kInstallBusy = 9,             // another install runs now
    kInstallTooLarge = 10,        // larger than the helper's size limit
    kInstallCannotStart = 125,    // Ravelo's own: pkexec could not be started at all
    kInstallDismissed = 126,      // pkexec: the authentication was dismissed
    kInstallNotAuthorised = 127,  // pkexec: polkit refused (or pkexec failed before the helper)
};
