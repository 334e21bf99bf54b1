/*
 * Turns a path or an open descriptor into the whole content of a regular file within a size bound.
 * Reading by path opens and checks the file first, then hands the descriptor to the reading loop,
 * which checks it again because it also accepts descriptors opened elsewhere. Both checks use
 * fstat on the open descriptor, so replacing the name afterwards cannot change which file was
 * checked.
 */
#include "base/files/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace files {

int OpenRegularFile(const std::string& path, int flags, std::int64_t maxSize, bool followLinks,
                    ReadResult* why) {
    ReadResult result = ReadResult::kOk;
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait before fstat could refuse
    // it. O_NOCTTY keeps a terminal under this name from becoming the controlling one.
    const int fd = ::open(
        path.c_str(), flags | (followLinks ? 0 : O_NOFOLLOW) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // O_NOFOLLOW answers ELOOP for a link; a folder opened for writing answers EISDIR.
        result = errno == ENOENT                                       ? ReadResult::kMissing
                 : errno == ELOOP || errno == EISDIR || errno == ENXIO ? ReadResult::kNotRegular
                                                                       : ReadResult::kError;
    } else {
        struct stat info {};
        if (::fstat(fd, &info) != 0)
            result = ReadResult::kError;
        else if (!S_ISREG(info.st_mode) || info.st_size > maxSize)
            result = ReadResult::kNotRegular;
        // In a folder others may write, a file another user put there is never used.
        else if (!followLinks && info.st_uid != ::geteuid() && info.st_uid != 0)
            result = ReadResult::kNotRegular;
        // A refused descriptor is closed here, so the caller has something to close only when the
        // result is not -1.
        if (result != ReadResult::kOk) {
            ::close(fd);
            if (why != nullptr)
                *why = result;
            return -1;
        }
    }
    if (why != nullptr)
        *why = result;
    return fd;
}

template <class Bytes>
ReadResult ReadRegularFd(int fd, std::int64_t maxSize, Bytes& out) {
    out.clear();
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return ReadResult::kError;
    if (!S_ISREG(info.st_mode) || info.st_size > maxSize)
        return ReadResult::kNotRegular;
    // The bound was checked above, so a huge file cannot cause a huge reservation. The size is
    // only a hint: the loop reads until end of file.
    out.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return ReadResult::kError;
        }
        if (got == 0)
            return ReadResult::kOk;
        out.insert(out.end(), buffer, buffer + got);
        // Checked after appending, so `out` can pass the bound by up to one buffer before the file
        // is refused. ReadRegularFile clears such partial content; a direct caller of
        // ReadRegularFd still sees it.
        if (static_cast<std::int64_t>(out.size()) > maxSize)
            return ReadResult::kNotRegular;
    }
}

template <class Bytes>
ReadResult ReadRegularFile(const std::string& path, std::int64_t maxSize, bool followLinks,
                           Bytes& out) {
    out.clear();
    ReadResult result = ReadResult::kOk;
    const int fd = OpenRegularFile(path, O_RDONLY, maxSize, followLinks, &result);
    if (fd < 0)
        return result;
    result = ReadRegularFd(fd, maxSize, out);
    ::close(fd);
    if (result != ReadResult::kOk)
        out.clear();
    return result;
}

// The template bodies are in this source file, so other files can link only against the two
// `Bytes` types instantiated here.
template ReadResult ReadRegularFd(int, std::int64_t, std::string&);
template ReadResult ReadRegularFd(int, std::int64_t, std::vector<std::uint8_t>&);
template ReadResult ReadRegularFile(const std::string&, std::int64_t, bool, std::string&);
template ReadResult ReadRegularFile(const std::string&, std::int64_t, bool,
                                    std::vector<std::uint8_t>&);

const char* ReadResultText(ReadResult result) {
    switch (result) {
        case ReadResult::kOk:
            return "read";
        case ReadResult::kMissing:
            return "missing";
        case ReadResult::kNotRegular:
            return "not a regular file of bounded size that this user or root owns";
        case ReadResult::kError:
            return "cannot be read";
    }
    return "cannot be read";
}

}  // namespace files
