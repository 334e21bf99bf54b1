/*
 * Copies a file by streaming it from an open descriptor into a temporary, which takes the target's
 * name only once it is complete. Both copy functions share this path and differ in what they do
 * with an existing target.
 */
#include "client/state/FileOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/files/AtomicReplace.h"
#include "base/files/RegularFile.h"
#include "base/text/Utf.h"
#include "client/state/IniProfile.h"

namespace {

// Copies the regular file `from` to `to` through a hidden ".<name>.copy-<pid>-…" temporary
// (recognised by ini::RemoveStaleTemporaries) that has the source's permission bits.
bool CopyThroughTemp(const std::string& from, const std::string& to, bool onlyIfAbsent) {
    // The sources are settings files of a data folder: a planted link is not followed.
    const int in = files::OpenRegularFile(from, O_RDONLY, ini::kMaxFileBytes, false);
    if (in < 0)
        return false;
    struct stat st {};
    // Asked of the open descriptor rather than the path, so the mode belongs to the very file
    // being copied even if the name changes meanwhile.
    if (::fstat(in, &st) != 0) {
        ::close(in);
        return false;
    }
    files::ReplaceOptions options;
    options.temp.hidden = true;
    options.temp.tag = ".copy-";
    // Keeps only the permission bits: a st_mode of 0100644 becomes 0644, and set-id and sticky
    // bits are dropped.
    options.mode = st.st_mode & 0777;
    options.refuseNonRegular = !onlyIfAbsent;
    options.onlyIfAbsent = onlyIfAbsent;
    const files::ReplaceResult result = files::ReplaceFileAtomically(
        to,
        [in](int out) {
            char buffer[65536];
            for (;;) {
                // A file of 130000 bytes arrives as 65536, then 64464, then 0 for its end. A read
                // interrupted by a signal is repeated, and other errors return false to abandon
                // the copy.
                const ssize_t got = ::read(in, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    return got == 0;
                if (!files::WriteAll(out, buffer, static_cast<std::size_t>(got)))
                    return false;
            }
        },
        options);
    ::close(in);
    return result == files::ReplaceResult::kOk;
}

}  // namespace

bool CopyFileReplacing(std::u16string_view from, std::u16string_view to) {
    return CopyThroughTemp(Utf16ToUtf8(from), Utf16ToUtf8(to), false);
}

bool CopyFileIfAbsent(std::u16string_view from, std::u16string_view to) {
    return CopyThroughTemp(Utf16ToUtf8(from), Utf16ToUtf8(to), true);
}

bool RegularFileExists(std::u16string_view path) {
    struct stat st {};
    return ::stat(Utf16ToUtf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
