// One UDP payload travelling between the engine's threads, header and payload in a single heap
// block. Whoever holds the pointer owns the block: the poster until a post succeeds, the
// receiving thread afterwards (which frees it with Datagram::destroy).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace nexlo {

struct Datagram {
    uint32_t address = 0;  // network order: sender of a received datagram, destination of a send
    uint16_t port = 0;     // network order
    int32_t length = 0;    // payload bytes, host order

    // The payload follows the header in the same block; a received datagram (and every datagram
    // made here) has one zero byte after it, so text searches stop at its end.
    uint8_t* payload() { return reinterpret_cast<uint8_t*>(this + 1); }
    const uint8_t* payload() const { return reinterpret_cast<const uint8_t*>(this + 1); }

    // Null when the block cannot be allocated or length is negative.
    static Datagram* create(uint32_t address, uint16_t port, const void* data, int32_t length);
    static void destroy(Datagram* datagram);

    // For the word-sized parameters of thread messages.
    uintptr_t asParam() { return reinterpret_cast<uintptr_t>(this); }
    static Datagram* fromParam(uintptr_t param) { return reinterpret_cast<Datagram*>(param); }
};

struct DatagramDeleter {
    void operator()(Datagram* datagram) const { Datagram::destroy(datagram); }
};
using DatagramPtr = std::unique_ptr<Datagram, DatagramDeleter>;

// Received datagrams that travel between the threads together, in arrival order: one post and
// one credit per batch rather than per datagram. Owned like a Datagram: by the poster until a
// post succeeds, by the receiving thread afterwards.
struct DatagramBatch {
    std::vector<DatagramPtr> datagrams;

    uintptr_t asParam() { return reinterpret_cast<uintptr_t>(this); }
    static DatagramBatch* fromParam(uintptr_t param) {
        return reinterpret_cast<DatagramBatch*>(param);
    }
};
using DatagramBatchPtr = std::unique_ptr<DatagramBatch>;

}  // namespace nexlo
