/*
 * Builds each datagram as header, payload and closing zero byte in one block, either allocated
 * singly or placed in preallocated receive slots.
 */
#include "engine/src/runtime/Datagram.h"

#include <cstring>
#include <new>

namespace nexlo {

Datagram* Datagram::create(uint32_t address, uint16_t port, const void* data, int32_t length) {
    if (length < 0)
        return nullptr;
    void* block =
        ::operator new(sizeof(Datagram) + static_cast<std::size_t>(length) + 1, std::nothrow);
    if (block == nullptr)
        return nullptr;
    auto* datagram = new (block) Datagram{address, port, length};
    // Null data with a positive length leaves the payload bytes uninitialised.
    if (length > 0 && data != nullptr)
        std::memcpy(datagram->payload(), data, length);
    datagram->payload()[length] = 0;
    return datagram;
}

void Datagram::destroy(Datagram* datagram) {
    if (datagram == nullptr)
        return;
    // The block came from raw operator new, so destructor and release are separate steps.
    datagram->~Datagram();
    ::operator delete(datagram);
}

// Rounds up to whole words: with a 12-byte header, capacity 1500 needs 1513 bytes and takes 190
// words, 1520 bytes.
ReceiveSlots::ReceiveSlots(std::size_t count, std::size_t capacity)
    : m_count(count),
      m_capacity(capacity),
      m_strideWords((sizeof(Datagram) + capacity + 1 + sizeof(uint64_t) - 1) / sizeof(uint64_t)),
      m_words(std::make_unique<uint64_t[]>(count * m_strideWords)) {}

const Datagram& ReceiveSlots::fill(std::size_t index, uint32_t address, uint16_t port,
                                   int32_t length) {
    // The payload is already in place: the record's header is written around it.
    auto* datagram = new (record(index)) Datagram{address, port, length};
    // Needs length between 0 and the capacity; a full payload puts the zero in the extra byte.
    datagram->payload()[length] = 0;
    return *datagram;
}

}  // namespace nexlo
