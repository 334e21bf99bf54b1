// The name of a peer session in the worker's session map and in its remove message (2035).
#pragma once

#include <cstdint>

namespace nexlo {

// (kind, peer address, peer port), address and port in network order. Ordered by kind, then the
// address read as a signed 32-bit integer of its stored bytes, then the port read as an unsigned
// 16-bit integer of its stored bytes; ticks visit the sessions in this order.
//
// `beside` is 0 for every session but one: between two engines of a swarm each may download from
// the other while uploading to it, so the second session with the same peer and kind (of the other
// role) is kept beside the first, with `beside` 1.
struct SessionKey {
    uint8_t kind = 0;
    uint32_t address = 0;
    uint16_t port = 0;
    uint8_t beside = 0;

    bool operator==(const SessionKey&) const = default;
    bool operator<(const SessionKey& other) const {
        if (kind != other.kind)
            return kind < other.kind;
        if (address != other.address)
            return static_cast<int32_t>(address) < static_cast<int32_t>(other.address);
        if (port != other.port)
            return port < other.port;
        return beside < other.beside;
    }
    SessionKey other() const { return SessionKey{kind, address, port, uint8_t(beside ^ 1)}; }
};

}  // namespace nexlo
