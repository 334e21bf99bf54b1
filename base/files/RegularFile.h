// Reading a file that someone else may have put in place (a data folder is writable by other
// users): opened without blocking, so a FIFO cannot hang the reader, without following a final
// symbolic link unless asked, and kept only when it is a regular file of bounded size.
// Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace files {

enum class ReadResult {
    kOk,
    kMissing,     // nothing under that name
    kNotRegular,  // a link (when not followed), FIFO, device, folder, a file over the bound, or
                  // (when links are not followed) another user's file
    kError,       // it could not be opened or read for another reason
};

// Opens `path` with `flags` (O_RDONLY or O_RDWR; O_NOFOLLOW, O_NONBLOCK, O_CLOEXEC and O_NOCTTY
// are added, O_NOFOLLOW unless `followLinks`) and returns the descriptor only when it is a
// regular file of at most `maxSize` bytes, which, unless `followLinks` (a data folder's file),
// this process's user or root owns; else -1 with `*why` (when given) saying which.
int OpenRegularFile(const std::string& path, int flags, std::int64_t maxSize, bool followLinks,
                    ReadResult* why = nullptr);

// The whole content of such a file into `out` (cleared first; empty unless kOk). A file that
// grows past `maxSize` while it is read counts as kNotRegular. `Bytes` is std::string or
// std::vector<std::uint8_t>.
template <class Bytes>
ReadResult ReadRegularFile(const std::string& path, std::int64_t maxSize, bool followLinks,
                           Bytes& out);

// The same from an open descriptor, which stays open; it too must be a regular file of at most
// `maxSize` bytes.
template <class Bytes>
ReadResult ReadRegularFd(int fd, std::int64_t maxSize, Bytes& out);

// A short English phrase for logs.
const char* ReadResultText(ReadResult result);

}  // namespace files
