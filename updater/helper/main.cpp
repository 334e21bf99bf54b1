// install-update: the only privileged code of the client. pkexec starts it for the user who
// chose "set up now"; it trusts nothing it is given (see InstallUpdate.h), takes nothing of its
// caller's process state (HelperProcess.h) and uses fixed paths.
//   install-update RELEASE     the signed release, read with the caller's rights
//   install-update -           the signed release on standard input, a file the caller opened
//   exit status: InstallResult
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/files/RegularFile.h"
#include "updater/helper/HelperProcess.h"
#include "updater/helper/InstallUpdate.h"

namespace {

constexpr char kSettingsFile[] = "/etc/opt/zelvo/site.ini";

// The size limit from the settings file when there is one; a malformed file is named and the
// default limit holds.
std::int64_t MaxReleaseSize() {
    std::string text;
    const files::ReadResult read = files::ReadRegularFile(kSettingsFile, 64 * 1024, false, text);
    if (read == files::ReadResult::kMissing)
        return install_update::kDefaultMaxReleaseSize;
    const auto settings =
        read == files::ReadResult::kOk ? install_update::ParseHelperSettings(text) : std::nullopt;
    if (!settings) {
        std::fprintf(stderr,
                     "install-update: %s is not used (it may hold only MaxReleaseMiB=1 "
                     "to 4096); the limit is %lld MiB\n",
                     kSettingsFile,
                     static_cast<long long>(install_update::kDefaultMaxReleaseSize >> 20));
        return install_update::kDefaultMaxReleaseSize;
    }
    return settings->maxReleaseSize;
}

}  // namespace

int main(int argc, char** argv) {
    install_update::ResetInheritedState();
    const std::string release = install_update::ParseArguments(argc, argv);
    if (release.empty() || geteuid() != 0) {
        std::fprintf(stderr, "install-update: %s\n",
                     install_update::InstallResultText(kInstallUsage));
        return kInstallUsage;
    }
    install_update::HelperSetup setup;
    setup.workFolder = "/var/lib/zelvo/install-update";
    setup.publicKey = "/etc/opt/zelvo/release-key.pub";
    setup.packageName = "zelvo";
    setup.dpkg = "/usr/bin/dpkg";
    setup.dpkgDeb = "/usr/bin/dpkg-deb";
    setup.dpkgQuery = "/usr/bin/dpkg-query";
    setup.aptGet = "/usr/bin/apt-get";
    setup.caller = install_update::FindCaller(std::getenv("PKEXEC_UID"));
    setup.maxReleaseSize = MaxReleaseSize();
    // The caller's standard input goes with the work, which has no terminal of its own.
    if (release == kReleaseOnStandardInput) {
        setup.releaseFd = fcntl(0, F_DUPFD_CLOEXEC, 3);
        if (setup.releaseFd < 0)
            return kInstallUnreadable;
    }
    return install_update::RunInOwnSession(
        [&] { return install_update::InstallRelease(setup, release); });
}
