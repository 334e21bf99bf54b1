#include "base/files/AtomicReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>

namespace files {
namespace {

void Step(const ReplaceOptions& options, const char* step) {
    if (options.onStep != nullptr)
        options.onStep(step);
}

std::string UniqueTail() {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static thread_local std::mt19937 rng{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string tail(6, '0');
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
