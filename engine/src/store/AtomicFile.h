// File writes that replace their target only once the new contents are complete and on disk, so
// a crash or a full disk never leaves a half-written file under the real name. Any thread.
#pragma once

#include <cstddef>
#include <string>

namespace nexlo {

// Writes `size` bytes to a temporary file next to `path`, flushes it to disk and renames it over
// `path`. False, with `path` unchanged and no temporary left behind, on any failure.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size);

// Copies `from` over `to` the same way (an existing `to` is replaced). False if `from` cannot be
// read whole or `to` cannot be written.
bool CopyFileAtomically(const std::string& from, const std::string& to);

}  // namespace nexlo
