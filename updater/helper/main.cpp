// install-update: the only privileged code of the client. pkexec starts it for the user who
// chose "set up now"; it trusts nothing it is given (see InstallUpdate.h) and uses fixed paths.
//   install-update RELEASE     exit status: InstallResult
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "updater/helper/InstallUpdate.h"

namespace {

// The caller's user and group: pkexec names the user; the helper started by root directly is
// root's own call.
void FindCaller(install_update::HelperSetup& setup) {
    const char* text = std::getenv("PKEXEC_UID");
    if (text == nullptr || *text == '\0')
        return;
    char* end = nullptr;
    const unsigned long uid = std::strtoul(text, &end, 10);
    if (*end != '\0' || uid == 0 || uid > 0x7fffffffUL)
        return;
    setup.callerUid = static_cast<uid_t>(uid);
    // An unknown user keeps no group of root's: the group "nogroup".
    setup.callerGid = 65534;
    if (const struct passwd* pw = getpwuid(setup.callerUid))
        setup.callerGid = pw->pw_gid;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string release = install_update::ParseArguments(argc, argv);
    if (release.empty() || geteuid() != 0) {
        std::fprintf(stderr, "install-update: %s\n",
                     install_update::InstallResultText(kInstallUsage));
        return kInstallUsage;
    }
    umask(077);
    install_update::HelperSetup setup;
    setup.workFolder = "/var/lib/zelvo/install-update";
    setup.publicKey = "/etc/opt/zelvo/release-key.pub";
    setup.packageName = "zelvo";
    setup.dpkg = "/usr/bin/dpkg";
    setup.dpkgDeb = "/usr/bin/dpkg-deb";
    setup.dpkgQuery = "/usr/bin/dpkg-query";
    setup.aptGet = "/usr/bin/apt-get";
    FindCaller(setup);
    return install_update::InstallRelease(setup, release);
}
