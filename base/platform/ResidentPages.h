// What a process that waits in the background can give back of its mapped files. Call it while
// no other thread loads or unloads a library: a mapping replaced between the look at the
// process's mappings and the dropping would lose what was written to its successor.
#pragma once

#include <cstddef>

namespace platform {

// Drops (MADV_DONTNEED) this process's pages of file mappings that it can never have changed
// (private, not writable, no copied page): program and library code and constants. The mappings
// stay and the pages stay in the page cache, so their next use maps them again with a minor fault;
// what the process still uses comes back, what only a shown page used stays out. Mappings of shared
// memory and copied (relocated) pages are left alone. Returns the bytes that were resident in the
// dropped ranges.
std::size_t ReleaseCleanFilePages();

}  // namespace platform
