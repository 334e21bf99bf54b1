// The engine's own file operations on its folders, which other users share: writes that replace
// their target only once the new contents are complete and on disk, removals that are on disk
// before the caller goes on, opens that never follow a link or block on a FIFO, and the removal
// of temporaries that killed writers left. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nexlo {

// Files read from a data folder are held whole in memory; larger ones count as missing.
inline constexpr int64_t kMaxDataFileSize = int64_t{1} << 30;

// Writes `size` bytes to a temporary file next to `path`, flushes it to disk and renames it over
// `path`. False, with `path` unchanged and no temporary left behind, on any failure.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size);

// Copies the regular file `from` (a link is followed; a FIFO or device is refused without
// blocking) over `to` the same way. False if `from` cannot be read whole or `to` cannot be
// written.
bool CopyFileAtomically(const std::string& from, const std::string& to);

// Removes `path` and puts the removal on disk. False when there was nothing to remove.
bool RemoveFileDurably(const std::string& path);

// Opens `path` with `flags` (O_RDONLY or O_RDWR) without blocking, and without following a
// symbolic link unless `followLinks` (for the operator's own files, never a data folder's), and
// keeps it only when it is a regular file of at most `maxSize` bytes. Anything else counts as
// missing (-1), with one debug line saying why when something was there.
int OpenRegularFile(const std::string& path, int flags, int64_t maxSize = kMaxDataFileSize,
                    bool followLinks = false);

// True when `path` itself (not a link's target) is a regular file.
bool IsRegularFile(const std::string& path);

// Removes from `folder` the temporaries of WriteFileAtomically whose writer has died, or that
// are older than an hour. Those of live writers (in any process) are kept.
void RemoveStaleTemporaries(const std::string& folder);

// Test hook: called after every step that changes the disk (a temporary written, a file flushed,
// renamed or removed, a folder flushed), so that a test can stop the process between any two of
// them. Null (no call) unless a test sets it.
using DiskStepHook = void (*)(const char* step);
void SetDiskStepHook(DiskStepHook hook);

}  // namespace nexlo
