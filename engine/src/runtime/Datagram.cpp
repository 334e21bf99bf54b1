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

}  // namespace nexlo
