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
    if (length > 0 && data != nullptr)
        std::memcpy(datagram->payload(), data, length);
    datagram->payload()[length] = 0;
    return datagram;
}

void Datagram::destroy(Datagram* datagram) {
    if (datagram == nullptr)
        return;
    datagram->~Datagram();
    ::operator delete(datagram);
}

void DatagramBatch::reserve(std::size_t count, std::size_t payloadBytes) {
    m_offsets.reserve(m_offsets.size() + count);
    // Each record rounds up to whole words: at most one word more than its bytes.
    m_words.reserve(m_words.size() + count * (wordsFor(0) + 1) + payloadBytes / sizeof(uint64_t));
}

void DatagramBatch::append(uint32_t address, uint16_t port, const uint8_t* data, int32_t length) {
    if (length < 0)
        return;
    const std::size_t at = m_words.size();
    m_words.resize(at + wordsFor(static_cast<std::size_t>(length)));
    auto* datagram = new (m_words.data() + at) Datagram{address, port, length};
    if (length > 0 && data != nullptr)
        std::memcpy(datagram->payload(), data, static_cast<std::size_t>(length));
    datagram->payload()[length] = 0;
    m_offsets.push_back(at);
}

}  // namespace nexlo
