// Replacing a file so that a crash leaves either the old or the new contents, never a part: the
// new contents go to a fresh temporary beside the target, which is flushed and then renamed over
// it. The options carry what the callers differ in (permission bits, the temporary's name, a
// target that is not a regular file, durability). Any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace files {

enum class ReplaceResult {
    kOk,
    kBadTarget,     // empty, or names a folder ("…/")
    kNotRegular,    // refuseNonRegular, and the target is there but not a regular file
    kTargetExists,  // onlyIfAbsent, and the target is (or appeared) there
    kCreateFailed,  // no temporary could be made beside the target
    kWriteFailed,   // the permission bits or the writer failed
    kSyncFailed,    // flushing or closing the temporary failed
    kPlaceFailed,   // the rename (or link) onto the target failed
};

// The temporary is "<folder>/[.]<name><tag>[<pid>-]XXXXXX", six letters or digits at the end.
// With the writer's pid in it, a clean-up can tell a dead writer's leftovers from a live one's.
struct TempName {
    bool hidden = false;  // a "." before the target's name
    std::string_view tag = ".tmp-";
    bool writerPid = true;
};

// Called after every step that changes the disk: "write", "fsync", "rename" or "link", and
// "fsync folder", so a test can stop the process between any two of them.
using DiskStepHook = void (*)(const char* step);

struct ReplaceOptions {
    TempName temp;
    // The new file's permission bits: `mode`, or with keepTargetMode those of the file it
    // replaces (a link's target), a new file then getting 0666 less the umask.
    mode_t mode = 0644;
    bool keepTargetMode = false;
    // A target (or a link's target) that exists and is not a regular file is left alone.
    bool refuseNonRegular = false;
    // The file is put in place with link(), so an existing target, even one that appears while
    // the temporary is written, is kept.
    bool onlyIfAbsent = false;
    // The temporary is flushed before it is put in place, and the folder after.
    bool durable = true;
    DiskStepHook onStep = nullptr;
};

// Fills the temporary's descriptor; false on failure.
using FileWriter = std::function<bool(int fd)>;

// Writes the target through `write`. On any result but kOk the target is unchanged and no
// temporary is left behind.
ReplaceResult ReplaceFileAtomically(const std::string& path, const FileWriter& write,
                                    const ReplaceOptions& options = {});
ReplaceResult ReplaceFileAtomically(const std::string& path, std::string_view bytes,
                                    const ReplaceOptions& options = {});

// The writer's pid in the name of a temporary made with TempName::writerPid
// ("…<tag><pid>-XXXXXX", the tag ".tmp-" or ".copy-"); 0 for any other name.
pid_t TemporaryWriter(std::string_view name);

// Removes from `folder` (not below it) the temporaries of killed writers: those whose writer no
// longer exists, or older than an hour. A live writer's, in any process, stay. `removed` is told
// each path it removed.
void RemoveLeftoverTemporaries(const std::string& folder,
                               const std::function<void(const std::string& path)>& removed = {});

// Writes all `size` bytes to `fd`, retrying on EINTR; false on an error.
bool WriteAll(int fd, const void* data, std::size_t size);

}  // namespace files
