#include "engine/src/DebugLog.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace nexlo {
namespace {

// Never destroyed: engine threads may still write a line while the process exits. Built in
// static storage rather than on the heap, so nothing is left behind when the library is unloaded.
struct SinkSlot {
    std::mutex mutex;
    DebugSink sink;  // guarded by mutex
};
SinkSlot& Slot() {
    alignas(SinkSlot) static unsigned char storage[sizeof(SinkSlot)];
    static SinkSlot* slot = new (storage) SinkSlot;
    return *slot;
}

void DefaultSink(std::string_view line) {
    static const char* mode = std::getenv("NEXLO_DEBUG");
    if (mode == nullptr)
        return;
    if (std::strcmp(mode, "stderr") == 0) {
        std::fprintf(stderr, "[Nexlo] %.*s\n", static_cast<int>(line.size()), line.data());
    } else if (std::strcmp(mode, "syslog") == 0) {
        syslog(LOG_DEBUG, "%.*s", static_cast<int>(line.size()), line.data());
    }
}

}  // namespace

void SetDebugSink(DebugSink sink) {
    std::lock_guard lock(Slot().mutex);
    Slot().sink = std::move(sink);
}

void DebugLine(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        return;
    std::string_view line(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
    std::lock_guard lock(Slot().mutex);
    if (Slot().sink) {
        Slot().sink(line);
    } else {
        DefaultSink(line);
    }
}

}  // namespace nexlo
