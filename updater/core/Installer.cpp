#include "updater/core/Installer.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include "base/text/Translate.h"
#include "base/text/Utf.h"
#include "common/signing/SignedFile.h"
#include "common/theme/ThemeCatalog.h"
#include "ui/core/Shell.h"
#include "updater/core/OfferedVersion.h"

extern char** environ;

namespace {

// The installer came from peers; only the publisher's signature says where it came from.
constexpr std::u16string_view kInstallerNotSignedText = u"升级包的签名校验失败，未运行升级程序。";
constexpr std::u16string_view kInstallerCaption = u"Pinvo 升级";

constexpr std::u16string_view kInstallerCannotStartText =
    u"无法启动升级程序：没有可以运行程序的临时文件夹。";

// Folders of this user where the private copy may go, in order of preference. Which of them
// lets programs run is found out, not assumed: a folder mounted noexec is skipped, and a start
// that the system refuses moves on to the next folder.
std::vector<std::string> CandidateFolders() {
    std::vector<std::string> folders;
    auto add = [&folders](const char* folder, const char* below = "") {
        if (folder != nullptr && folder[0] == '/')
            folders.push_back(std::string(folder) + below);
    };
    add(getenv("XDG_RUNTIME_DIR"));
    add(getenv("TMPDIR"));
    add("/tmp");
    add("/var/tmp");
    if (const char* cache = getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/')
        add(cache);
    else
        add(getenv("HOME"), "/.cache");
    const std::string userData = Utf16ToUtf8(ThemeCatalog::GetUserDataFolder());
    add(userData.c_str());
    return folders;
}

bool MountedNoExec(const std::string& folder) {
    struct statvfs info {};
    return ::statvfs(folder.c_str(), &info) != 0 || (info.f_flag & ST_NOEXEC) != 0;
}

// Starts `copy` from a watcher process that waits for the installer and then removes the copy
// and its folder, so the prompt can close at once and nothing stays behind. 0, or the errno of
// the failed start (the watcher has then ended). `pid` is the watcher's, which ends with the
// installer's exit status.
int StartWatched(const std::string& copy, const std::string& folder, pid_t& pid) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return errno;
    char* argv[] = {const_cast<char*>(copy.c_str()), nullptr};
    const pid_t watcher = ::fork();
    if (watcher < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return error;
    }
    if (watcher == 0) {
        // Only calls that are safe after fork in a threaded program.
        ::close(report[0]);
        pid_t installer = 0;
        int error = posix_spawn(&installer, copy.c_str(), nullptr, nullptr, argv, environ);
        ssize_t ignored = ::write(report[1], &error, sizeof error);
        (void)ignored;
        ::close(report[1]);
        int status = 0;
        while (error == 0 && ::waitpid(installer, &status, 0) < 0 && errno == EINTR) {
        }
        ::unlink(copy.c_str());
        ::rmdir(folder.c_str());
        ::_exit(error != 0 ? 127 : WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    }
    ::close(report[1]);
    int error = EIO;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got != static_cast<ssize_t>(sizeof error))
        error = EIO;
    if (error != 0) {
        int status = 0;
        while (::waitpid(watcher, &status, 0) < 0 && errno == EINTR) {
        }
        return error;
    }
    pid = watcher;
    return 0;
}

// The verified bytes without their trailer, in a folder of our own: the shared data folder is
// writable by every user, so the file there could change between the check and the start.
bool StartPrivateCopy(std::span<const std::uint8_t> payload, pid_t& pid) {
    for (const std::string& base : CandidateFolders()) {
        if (MountedNoExec(base))
            continue;
        std::string folder = base + "/ravelo-XXXXXX";
        if (mkdtemp(folder.data()) == nullptr)
            continue;
        const std::string copy = folder + "/UpgradeSetupFile.exe";
        int error = EIO;
        if (signing::WriteWholeFile(copy, payload, 0700) == signing::kSignOk)
            error = StartWatched(copy, folder, pid);
        if (error == 0)
            return true;
        std::fprintf(stderr,
                     "Ravelo: the installer cannot start from %s (%d), trying another folder\n",
                     base.c_str(), error);
        ::unlink(copy.c_str());
        ::rmdir(folder.c_str());
    }
    return false;
}

}  // namespace

bool RunInstaller(const std::string& path, pid_t* pid, ui::HWND owner) {
    if (path.empty() || path.front() != '/') {
        return false;
    }
    std::vector<std::uint8_t> contents;
    const std::string key = ReleaseKeyPath();
    signing::SignedParts parts;
    // Not through a link, and never blocking on a FIFO: the shared data folder is everyone's.
    if (signing::VerifySignedFile(path, key, {signing::KindBit(signing::SignedKind::kInstaller)},
                                  &contents, false) != signing::kSignOk ||
        signing::ParseSignedFile(contents, parts) != signing::kSignOk) {
        ui::MessageBox(owner, text::Translate(kInstallerNotSignedText),
                       text::Translate(kInstallerCaption), ui::MB_OK);
        return false;
    }
    pid_t child = 0;
    if (!StartPrivateCopy(parts.payload, child)) {
        ui::MessageBox(owner, text::Translate(kInstallerCannotStartText),
                       text::Translate(kInstallerCaption), ui::MB_OK);
        return false;
    }
    if (pid != nullptr) {
        *pid = child;
    }
    return true;
}
