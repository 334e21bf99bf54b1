#include "base/platform/ResidentPages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace platform {
namespace {

struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool candidate = false;  // private, read-only, of a regular file
    std::size_t residentKiB = 0;
    std::size_t copiedKiB = 0;  // "Anonymous": pages the process wrote (relocations)
};

// Files whose pages live in memory only: unmapping them frees nothing.
bool InMemoryOnly(const char* path) {
    static const char* const kPrefixes[] = {"/memfd:", "/SYSV", "/dev/", "/proc/"};
    for (const char* prefix : kPrefixes)
        if (std::strncmp(path, prefix, std::strlen(prefix)) == 0)
            return true;
    return std::strstr(path, " (deleted)") != nullptr;
}

// A header line of /proc/self/smaps: "start-end perms offset dev inode [path]".
bool ParseHeader(const char* line, Mapping& out) {
    unsigned long start = 0, end = 0, inode = 0;
    char perms[8] = {};
    int pathAt = 0;
    if (std::sscanf(line, "%lx-%lx %7s %*s %*s %lu %n", &start, &end, perms, &inode, &pathAt) < 4)
        return false;
    out = Mapping{};
    out.start = start;
    out.end = end;
    const char* path = line + pathAt;
    out.candidate = inode != 0 && path[0] == '/' && perms[0] == 'r' && perms[1] == '-' &&
                    perms[3] == 'p' && !InMemoryOnly(path);
    return true;
}

std::size_t FieldKiB(const char* line, const char* name) {
    const std::size_t length = std::strlen(name);
    if (std::strncmp(line, name, length) != 0)
        return static_cast<std::size_t>(-1);
    return std::strtoull(line + length, nullptr, 10);
}

std::vector<Mapping> CleanFileMappings() {
    std::vector<Mapping> found;
    FILE* smaps = std::fopen("/proc/self/smaps", "re");
    if (!smaps)
        return found;
    Mapping current;
    bool open = false;
    auto finish = [&] {
        if (open && current.candidate && current.copiedKiB == 0 && current.residentKiB > 0)
            found.push_back(current);
    };
    char line[4096];
    while (std::fgets(line, sizeof line, smaps)) {
        // Field lines begin with a capitalised name; header lines with a hexadecimal address.
        const bool field = line[0] >= 'A' && line[0] <= 'Z';
        if (!field) {
            finish();
            open = ParseHeader(line, current);
            continue;
        }
        if (std::size_t kib = FieldKiB(line, "Rss:"); kib != static_cast<std::size_t>(-1))
            current.residentKiB = kib;
        else if (std::size_t copied = FieldKiB(line, "Anonymous:");
                 copied != static_cast<std::size_t>(-1))
            current.copiedKiB = copied;
    }
    finish();
    std::fclose(smaps);
    return found;
}

}  // namespace

std::size_t ReleaseCleanFilePages() {
    std::size_t released = 0;
    for (const Mapping& m : CleanFileMappings()) {
        // Every page of the range is the file's own, so dropping it loses nothing.
        if (::madvise(reinterpret_cast<void*>(m.start), m.end - m.start, MADV_DONTNEED) == 0)
            released += m.residentKiB * 1024;
    }
    return released;
}

}  // namespace platform
