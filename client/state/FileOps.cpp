#include "client/state/FileOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "base/files/RegularFile.h"
#include "base/text/Utf.h"
#include "client/state/IniProfile.h"

namespace {

// Copies `from` into a fresh temporary file beside `to` and returns its name (empty on
// failure). The temporary file is flushed to the disk and has the source's permission bits.
std::string CopyToTemp(const std::string& from, const std::string& to) {
    // The sources are settings files of a data folder: a planted link is not followed.
    const int in = files::OpenRegularFile(from, O_RDONLY, ini::kMaxFileBytes, false);
    if (in < 0)
        return {};
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        ::close(in);
        return {};
    }
    static std::atomic<unsigned> counter{0};
    const std::size_t slash = to.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : to.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? to : to.substr(slash + 1);
    std::string temp;
    int out = -1;
    for (int attempt = 0; attempt < 8 && out < 0; ++attempt) {
        temp = folder + "." + base + ".copy-" + std::to_string(::getpid()) + "-" +
               std::to_string(counter++);
        out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (out < 0 && errno != EEXIST)
            break;
    }
    if (out < 0) {
        ::close(in);
        return {};
    }
    bool ok = ::fchmod(out, st.st_mode & 0777) == 0;
    char buffer[65536];
    while (ok) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            ok = put > 0;
            done += put > 0 ? put : 0;
        }
    }
    ok = ok && ::fsync(out) == 0;
    ok = (::close(out) == 0) && ok;
    ::close(in);
    if (!ok) {
        ::unlink(temp.c_str());
        return {};
    }
    return temp;
}

void SyncFolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

bool CopyFileReplacing(std::u16string_view from, std::u16string_view to) {
    const std::string source = Utf16ToUtf8(from);
    const std::string target = Utf16ToUtf8(to);
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return false;
    const std::string temp = CopyToTemp(source, target);
    if (temp.empty())
        return false;
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    SyncFolderOf(target);
    return true;
}

bool CopyFileIfAbsent(std::u16string_view from, std::u16string_view to) {
    const std::string source = Utf16ToUtf8(from);
    const std::string target = Utf16ToUtf8(to);
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0)
        return false;
    const std::string temp = CopyToTemp(source, target);
    if (temp.empty())
        return false;
    // link() refuses an existing name, so a file that appeared meanwhile is kept.
    bool linked = ::link(temp.c_str(), target.c_str()) == 0;
    if (!linked && errno != EEXIST && ::lstat(target.c_str(), &st) != 0) {
        // A file system without hard links: a plain rename, the target checked just before.
        linked = ::rename(temp.c_str(), target.c_str()) == 0;
    }
    ::unlink(temp.c_str());
    if (linked)
        SyncFolderOf(target);
    return linked;
}

bool RegularFileExists(std::u16string_view path) {
    struct stat st {};
    return ::stat(Utf16ToUtf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
