// The engine's debug output: the stand-in for the platform debug channel. Lines go to the
// installed sink; the default sink writes to stderr when NEXLO_DEBUG=stderr, to syslog when
// NEXLO_DEBUG=syslog, and nowhere otherwise. Safe to call from any thread.
#pragma once

#include <functional>
#include <string_view>

namespace nexlo {

using DebugSink = std::function<void(std::string_view line)>;

// Replaces the sink (an empty function restores the default). Tests use it to read the lines.
void SetDebugSink(DebugSink sink);

// printf-style; the line is cut at 1023 bytes.
void DebugLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace nexlo
