#include "base/files/AtomicReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <signal.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <random>

namespace files {
namespace {

void Step(const ReplaceOptions& options, const char* step) {
    if (options.onStep != nullptr)
        options.onStep(step);
}

constexpr std::size_t kUniqueTailLength = 6;
// The tags of the temporaries with a writer's pid that the program's writers use.
constexpr std::string_view kWriterTags[] = {".tmp-", ".copy-"};
constexpr time_t kLeftoverAge = 60 * 60;

std::string UniqueTail() {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static thread_local std::mt19937 rng{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string tail(kUniqueTailLength, '0');
    for (char& c : tail)
        c = kLetters[pick(rng)];
    return tail;
}

// Creates the temporary (never through a link planted under its name) and returns its
// descriptor, or -1.
int CreateTemporary(const std::string& folder, const std::string& name,
                    const ReplaceOptions& options, std::string& temp) {
    std::string stem = folder;
    if (options.temp.hidden)
        stem += '.';
    stem += name;
    stem += options.temp.tag;
    if (options.temp.writerPid)
        stem += std::to_string(::getpid()) + "-";
    // A fixed mode is set once the file is ours; until then only we can read it.
    const mode_t creation = options.keepTargetMode ? 0666 : 0600;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = stem + UniqueTail();
        const int fd =
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, creation);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// A rename or link is durable only once the folder's entry is on disk too; a failure here does
// not undo the change, so it is not reported.
void SyncFolder(const std::string& folder, const ReplaceOptions& options) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
    Step(options, "fsync folder");
}

}  // namespace

pid_t TemporaryWriter(std::string_view name) {
    // "-XXXXXX" at the end, the pid's digits before it, a tag before them, a name before that.
    if (name.size() < kUniqueTailLength + 1 || name[name.size() - kUniqueTailLength - 1] != '-')
        return 0;
    std::string_view head = name.substr(0, name.size() - kUniqueTailLength - 1);
    std::size_t digits = 0;
    while (digits < head.size() && digits < 9 && head[head.size() - 1 - digits] >= '0' &&
           head[head.size() - 1 - digits] <= '9')
        ++digits;
    if (digits == 0)
        return 0;
    const std::string_view tagged = head.substr(0, head.size() - digits);
    for (std::string_view tag : kWriterTags) {
        if (tagged.size() <= tag.size() || tagged.substr(tagged.size() - tag.size()) != tag)
            continue;
        pid_t pid = 0;
        for (char c : head.substr(head.size() - digits))
            pid = pid * 10 + (c - '0');
        return pid;
    }
    return 0;
}

void RemoveLeftoverTemporaries(const std::string& folder,
                               const std::function<void(const std::string& path)>& removed) {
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
        if ((writerGone || now - info.st_mtime > kLeftoverAge) && ::unlink(path.c_str()) == 0 &&
            removed)
            removed(path);
    }
    ::closedir(dir);
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* at = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

ReplaceResult ReplaceFileAtomically(const std::string& path, const FileWriter& write,
                                    const ReplaceOptions& options) {
    if (path.empty() || path.back() == '/')
        return ReplaceResult::kBadTarget;
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

    struct stat existing {};
    if (options.onlyIfAbsent && ::lstat(path.c_str(), &existing) == 0)
        return ReplaceResult::kTargetExists;
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (options.refuseNonRegular && exists && !S_ISREG(existing.st_mode))
        return ReplaceResult::kNotRegular;

    std::string temp;
    const int fd = CreateTemporary(folder, name, options, temp);
    if (fd < 0)
        return ReplaceResult::kCreateFailed;

    bool ok = true;
    if (!options.keepTargetMode)
        ok = ::fchmod(fd, options.mode) == 0;
    else if (exists)
        ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
    ok = ok && write(fd);
    ReplaceResult result = ok ? ReplaceResult::kOk : ReplaceResult::kWriteFailed;
    if (ok)
        Step(options, "write");
    if (ok && options.durable && ::fsync(fd) != 0)
        result = ReplaceResult::kSyncFailed;
    if (::close(fd) != 0 && result == ReplaceResult::kOk)
        result = ReplaceResult::kSyncFailed;
    if (result != ReplaceResult::kOk) {
        ::unlink(temp.c_str());
        return result;
    }
    if (options.durable)
        Step(options, "fsync");

    const std::string syncFolder = folder.empty() ? "." : folder;
    if (options.onlyIfAbsent) {
        // link() refuses an existing name, so a file that appeared meanwhile is kept.
        bool linked = ::link(temp.c_str(), path.c_str()) == 0;
        if (!linked && errno != EEXIST && ::lstat(path.c_str(), &existing) != 0) {
            // A file system without hard links: a plain rename, the target checked just before.
            linked = ::rename(temp.c_str(), path.c_str()) == 0;
        }
        ::unlink(temp.c_str());
        if (!linked)
            return ::lstat(path.c_str(), &existing) == 0 ? ReplaceResult::kTargetExists
                                                         : ReplaceResult::kPlaceFailed;
        Step(options, "link");
    } else {
        if (::rename(temp.c_str(), path.c_str()) != 0) {
            ::unlink(temp.c_str());
            return ReplaceResult::kPlaceFailed;
        }
        Step(options, "rename");
    }
    if (options.durable)
        SyncFolder(syncFolder, options);
    return ReplaceResult::kOk;
}

ReplaceResult ReplaceFileAtomically(const std::string& path, std::string_view bytes,
                                    const ReplaceOptions& options) {
    return ReplaceFileAtomically(
        path, [bytes](int fd) { return WriteAll(fd, bytes.data(), bytes.size()); }, options);
}

}  // namespace files
