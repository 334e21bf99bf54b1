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
    files::RemoveLeftoverTemporaries(folder, [](const std::string& path) {
        DebugLine("删除残留的临时文件：%s\n", path.c_str());
    });
}

}  // namespace nexlo
