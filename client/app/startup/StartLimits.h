// The process limits the client needs to start its desktop and web engine: enough open files for
// GLib, the web processes and the update engine, and address space for the web engine's
// reservations. Checked before the desktop is reached, since GLib and the web engine abort
// without a word when they are short.
#pragma once

#include <sys/resource.h>

#include <functional>
#include <string>

namespace startlimits {

inline constexpr rlim_t kOpenFilesNeeded = 256;
inline constexpr rlim_t kAddressSpaceNeeded = rlim_t{8} << 30;  // bytes

// The process's limits as getrlimit and setrlimit see them (replaceable in tests).
struct LimitAccess {
    std::function<bool(int resource, rlimit& limit)> get;
    std::function<bool(int resource, const rlimit& limit)> set;
};
LimitAccess SystemLimits();

// Raises each soft limit that is below the need up to the need (as far as the hard limit lets
// it); returns one line saying what is still short and how to raise it, or empty when all is
// enough.
std::string RaiseOrExplain(const LimitAccess& access);

}  // namespace startlimits
