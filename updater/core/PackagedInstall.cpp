/*
 * Checks a downloaded release, hands its open descriptor to the root helper through pkexec, and
 * turns the outcome into a result code and a message. The process id from a successful start is
 * polled until that process ends; its exit status then selects the failure text, or the installed
 * client is started. Nothing is remembered between calls, so the caller keeps the process id.
 */
#include "updater/core/PackagedInstall.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/files/RegularFile.h"
#include "base/text/Utf.h"
#include "common/signing/SignedFile.h"
#include "common/theme/ThemeCatalog.h"
#include "ui/core/Shell.h"
#include "updater/core/OfferedVersion.h"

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
    // Failures are negated so that they cannot be mistaken for a process id: kInstallUsage (2)
    // comes back as -2.
    if (path.empty() || path.front() != '/')
        return -kInstallUsage;
    // Opened once, not through a link: the bytes checked here are the open file that pkexec's
    // helper reads, whatever later happens to the name.
    files::ReadResult why = files::ReadResult::kOk;
    const int fd = files::OpenRegularFile(path, O_RDONLY, std::int64_t{1} << 32, false, &why);
    if (fd < 0)
        return -kInstallUnreadable;
    const std::string key = ReleaseKeyPath();
    signing::Key publicKey;
    std::vector<std::uint8_t> bytes;
    if (signing::LoadPublicKeyFile(key, publicKey) != signing::kSignOk ||
        signing::ReadWholeFd(fd, bytes) != signing::kSignOk ||
        signing::VerifyAndStrip(bytes, publicKey,
                                {signing::KindBit(signing::SignedKind::kRelease)}) !=
            signing::kSignOk) {
        ::close(fd);
        return -kInstallNotSigned;
    }
    // Only the check needed the contents; the child gets the descriptor, not this copy.
    bytes = {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 0);
    char* argv[] = {const_cast<char*>(kPkexecPath), const_cast<char*>(kInstallHelperPath),
                    const_cast<char*>(kReleaseOnStandardInput), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, kPkexecPath, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
    // posix_spawn returns its error number directly, so errno is not consulted.
    if (spawned != 0)
        return -kInstallCannotStart;
    return child;
}

bool PackagedInstallFinished(pid_t pid, int& result) {
    int status = 0;
    pid_t ended = 0;
    // With WNOHANG, 0 means the process still runs; an interrupted call is simply repeated.
    do {
        ended = waitpid(pid, &status, WNOHANG);
    } while (ended < 0 && errno == EINTR);
    if (ended == 0)
        return false;
    // An exit status of 6 is passed on as 6, while death by a signal or a failed wait becomes 125,
    // so polling ends in those cases too. The process has now been reaped, so its id must not be
    // polled again.
    result = ended == pid && WIFEXITED(status) ? WEXITSTATUS(status) : kInstallCannotStart;
    return true;
}

// The views refer to string literals and stay valid; translating them is left to the caller.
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
        case kInstallTooLarge:
            return u"升级包超过了允许的大小，未安装升级。";
        case kInstallBusy:
            return u"另一个升级正在安装，请在它完成后再试。";
        case kInstallFailed:
            return u"系统的软件包工具未能安装升级包，升级失败。";
        case kInstallNotAuthorised:
        case kInstallDismissed:
            return u"没有获得管理员授权，未安装升级。";
        // Takes kInstallUsage, kInstallInternal, kInstallCannotStart and unknown statuses;
        // kInstallOk would land here too, so test for it first.
        default:
            return u"无法启动升级安装，升级失败。";
    }
}

bool StartInstalledClient() {
    return ui::StartProgram(std::string(kPackagedProgramFolder) + "/Zelvo",
                            {kReplaceRunningOption});
}
