#include "engine/src/store/AtomicFile.h"

#include "base/files/AtomicReplace.h"
#include "base/files/RegularFile.h"
#include "engine/src/DebugLog.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace nexlo {
namespace {

std::atomic<DiskStepHook> g_diskStepHook{nullptr};

void DiskStep(const char* step) {
    if (DiskStepHook hook = g_diskStepHook.load())
        hook(step);
}

// Temporaries are "<target>.tmp-<writer's pid>-XXXXXX" (the replace's default name), so a later
// start can tell a dead writer's leftovers from a live writer's file.
constexpr std::string_view kTempMarker = ".tmp-";
constexpr time_t kStaleTemporaryAge = 60 * 60;

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// A rename or removal is durable only once the folder's entry is on disk too; a failure here
// does not undo the change, so it is not reported.
void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
    DiskStep("fsync folder");
}

// Temporaries beside their target, readable by the host (and its other users of the shared
// folder) as the file they replace, each step reported to the test hook.
files::ReplaceOptions ReplaceOptions() {
    files::ReplaceOptions options;
    options.mode = 0644;
    options.onStep = DiskStep;
    return options;
}

// The writer's pid of a temporary's name, or 0 when the name is not one of ours.
pid_t TemporaryWriter(std::string_view name) {
    const size_t marker = name.rfind(kTempMarker);
    if (marker == std::string_view::npos || marker == 0)
        return 0;
    std::string_view rest = name.substr(marker + kTempMarker.size());
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || rest.size() - dash - 1 != 6)
        return 0;
    pid_t pid = 0;
    for (char c : rest.substr(0, dash)) {
        if (c < '0' || c > '9' || pid > 100000000)
            return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

}  // namespace

void SetDiskStepHook(DiskStepHook hook) {
    g_diskStepHook.store(hook);
}

bool WriteFileAtomically(const std::string& path, const void* data, size_t size) {
    return files::ReplaceFileAtomically(path,
                                        std::string_view(static_cast<const char*>(data), size),
                                        ReplaceOptions()) == files::ReplaceResult::kOk;
}

bool CopyFileAtomically(const std::string& from, const std::string& to) {
    // The sources are the operator's files (seeds, the release tool's arguments): links are
    // followed, but a FIFO or a device still cannot hold the copy up.
    int in = OpenRegularFile(from, O_RDONLY, kMaxDataFileSize, true);
    if (in < 0)
        return false;
    const files::ReplaceResult result = files::ReplaceFileAtomically(
        to,
        [&](int out) {
            uint8_t block[65536];
            for (;;) {
                ssize_t n = ::read(in, block, sizeof block);
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    return false;
                }
                if (n == 0)
                    return true;
                if (!files::WriteAll(out, block, static_cast<size_t>(n)))
                    return false;
            }
        },
        ReplaceOptions());
    ::close(in);
    return result == files::ReplaceResult::kOk;
}

bool RemoveFileDurably(const std::string& path) {
    if (::unlink(path.c_str()) != 0)
        return false;
    DiskStep("unlink");
    SyncFolder(FolderOf(path));
    return true;
}

int OpenRegularFile(const std::string& path, int flags, int64_t maxSize, bool followLinks) {
    files::ReadResult why = files::ReadResult::kOk;
    const int fd = files::OpenRegularFile(path, flags, maxSize, followLinks, &why);
    if (why == files::ReadResult::kNotRegular)
        DebugLine("不是普通文件或文件过大，按缺失处理：%s\n", path.c_str());
    else if (why == files::ReadResult::kError)
        DebugLine("无法打开文件，按缺失处理（%d）：%s\n", errno, path.c_str());
    return fd;
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void RemoveStaleTemporaries(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    const time_t now = ::time(nullptr);
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t writer = TemporaryWriter(entry->d_name);
        if (writer <= 0)
            continue;
        const std::string path = prefix + entry->d_name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
            continue;
        // kill(pid, 0) fails with ESRCH only when no such process exists; another user's live
        // writer answers EPERM and keeps its file.
        const bool writerGone = writer != ::getpid() && ::kill(writer, 0) != 0 && errno == ESRCH;
        if (writerGone || now - info.st_mtime > kStaleTemporaryAge) {
            if (::unlink(path.c_str()) == 0)
                DebugLine("删除残留的临时文件：%s\n", path.c_str());
        }
    }
    ::closedir(dir);
}

}  // namespace nexlo
