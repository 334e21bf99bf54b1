/*
 * Installs a release through pkexec in steps that the prompt drives. The signature is checked
 * first, then pkexec is started and its process id returned, and the caller polls that id until an
 * exit status is there to be turned into a message or a client start. No state is kept here
 * between the calls; the caller holds the id.
 */
#include "updater/core/PackagedInstall.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/text/Utf.h"
#include "common/signing/SignedFile.h"
#include "common/theme/ThemeCatalog.h"
#include "ui/core/Shell.h"

extern char** environ;

namespace {

// Ravelo's program folder is the packaged one when its parent is.
constexpr char16_t kPackagedRaveloFolder[] = u"/opt/zelvo/Ravelo";
// Asks the running client to end so that the new one takes its place.
constexpr char kReplaceRunningOption[] = "--replace";

}  // namespace

bool IsPackagedRavelo() {
    return ThemeCatalog::GetProgramFolder() == kPackagedRaveloFolder &&
           access(kInstallHelperPath, X_OK) == 0;
}

pid_t StartPackagedInstall(const std::string& path) {
    // Failures come back negated, so the caller tells them from a process id by the sign and
    // negates them again for the message.
    if (path.empty() || path.front() != '/')
        return -kInstallUsage;
    const std::string key = Utf16ToUtf8(MakeProgramPath(u"/")) + signing::kReleaseKeyFileName;
    if (signing::VerifySignedFile(path, key) != signing::kSignOk)
        return -kInstallNotSigned;
    char* argv[] = {const_cast<char*>(kPkexecPath), const_cast<char*>(kInstallHelperPath),
                    const_cast<char*>(path.c_str()), nullptr};
    pid_t child = 0;
    // posix_spawn returns the error number itself, so any nonzero value means that no child
    // exists.
    if (posix_spawn(&child, kPkexecPath, nullptr, nullptr, argv, environ) != 0)
        return -kInstallPkexecFailed;
    return child;
}

bool PackagedInstallFinished(pid_t pid, int& result) {
    int status = 0;
    pid_t ended = 0;
    do {
        ended = waitpid(pid, &status, WNOHANG);
    } while (ended < 0 && errno == EINTR);
    if (ended == 0)
        return false;
    // A child ended by a signal, or a failed waitpid, counts as kInstallPkexecFailed, so polling
    // still ends. Once this has returned true the child is reaped and its id must not be polled
    // again.
    result = ended == pid && WIFEXITED(status) ? WEXITSTATUS(status) : kInstallPkexecFailed;
    return true;
}

std::u16string_view PackagedInstallFailureText(int result) {
    switch (result) {
        case kInstallNotSigned:
            return u"升级包的签名校验失败，未安装升级。";
        case kInstallWrongPackage:
            return u"升级包不是本机适用的 Pinvo 安装包，未安装升级。";
        case kInstallNotNewer:
            return u"升级包的版本不比已安装的版本新，未安装升级。";
        case kInstallUnreadable:
            return u"无法读取升级包，升级失败。";
        case kInstallFailed:
            return u"系统的软件包工具未能安装升级包，升级失败。";
        case kInstallNotAuthorised:
            return u"没有获得管理员授权，未安装升级。";
        // Also takes kInstallUsage, kInstallPkexecFailed and exit statuses not listed above.
        default:
            return u"无法启动升级安装，升级失败。";
    }
}

bool StartInstalledClient() {
    return ui::StartProgram(std::string(kPackagedProgramFolder) + "/Zelvo",
                            {kReplaceRunningOption});
}
