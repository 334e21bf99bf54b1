// UDP payloads travelling between the engine's threads. A Datagram is one payload with its peer,
// header and payload in a single block; a DatagramBatch is the datagrams of one receive, all in
// one block. Both cross thread queues inside a ThreadMessage, which owns them (MessageQueue.h):
// the poster until the post succeeds, the receiving thread afterwards.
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

// Received datagrams handed to the worker together, in arrival order: one hand-over per receive
// rather than per datagram. Each lies in the batch's one block laid out as a Datagram (header,
// payload, zero byte), so a batch costs the same two allocations whatever it holds, and the
// worker reads every datagram in place.
class DatagramBatch {
public:
    // Room for `count` datagrams of `payloadBytes` in all, so appending them allocates nothing.
    void reserve(std::size_t count, std::size_t payloadBytes);
    void append(uint32_t address, uint16_t port, const uint8_t* data, int32_t length);
    std::size_t size() const { return m_offsets.size(); }
    bool empty() const { return m_offsets.empty(); }
    const Datagram& operator[](std::size_t index) const {
        return *std::launder(reinterpret_cast<const Datagram*>(m_words.data() + m_offsets[index]));
    }

private:
    static std::size_t wordsFor(std::size_t length) {
        return (sizeof(Datagram) + length + 1 + sizeof(uint64_t) - 1) / sizeof(uint64_t);
    }
    std::vector<uint64_t> m_words;       // whole words keep every header aligned
    std::vector<std::size_t> m_offsets;  // in words
};
using DatagramBatchPtr = std::unique_ptr<DatagramBatch>;

}  // namespace nexlo
