// Arbitrary bytes as what a metrics client sent: the request head is read or refused, never
// read past what arrived.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/src/MetricsListener.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nexlo::server;
    const std::string_view received(reinterpret_cast<const char*>(data), size);
    std::string path;
    const HttpHead head = ParseHttpHead(received, path);
    if (head == HttpHead::Get && (path.empty() || path[0] != '/'))
        __builtin_trap();
    // Whatever arrives in parts is judged the same once all of it is there.
    for (std::size_t cut = 0; cut < size; cut += 1 + size / 8) {
        std::string partPath;
        const HttpHead part = ParseHttpHead(received.substr(0, cut), partPath);
        if (part == HttpHead::Get && head != HttpHead::Get)
            __builtin_trap();
    }
    return 0;
}
