// UDP payloads with their peer. A Datagram is one payload, header and payload in a single block;
// one to be sent crosses the worker's queue inside a ThreadMessage, which owns it (MessageQueue.h):
// the poster until the post succeeds, the receiving thread afterwards. ReceiveSlots hold the
// datagrams of one receive in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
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
};

struct DatagramDeleter {
    void operator()(Datagram* datagram) const { Datagram::destroy(datagram); }
};
using DatagramPtr = std::unique_ptr<Datagram, DatagramDeleter>;

// The datagrams of one receive, where the socket put them: slot i holds a Datagram record
// (header, up to `capacity` payload bytes, the zero byte) whose payload recvmmsg writes directly,
// so the worker handles what arrived with neither a copy nor an allocation. Thread: the one that
// receives (WorkerThread).
class ReceiveSlots {
public:
    ReceiveSlots(std::size_t count, std::size_t capacity);
    std::size_t count() const { return m_count; }
    std::size_t capacity() const { return m_capacity; }
    // Where the socket writes payload i: payloadArea() + i * stride().
    uint8_t* payloadArea() { return reinterpret_cast<uint8_t*>(record(0) + 1); }
    std::size_t stride() const { return m_strideWords * sizeof(uint64_t); }
    // Slot i once `length` bytes from `address`, `port` have landed in it.
    const Datagram& fill(std::size_t index, uint32_t address, uint16_t port, int32_t length);

private:
    Datagram* record(std::size_t index) {
        return reinterpret_cast<Datagram*>(m_words.get() + index * m_strideWords);
    }
    std::size_t m_count;
    std::size_t m_capacity;
    std::size_t m_strideWords;  // whole words keep every header aligned
    std::unique_ptr<uint64_t[]> m_words;
};

}  // namespace nexlo
