// UDP sockets on loopback for the engine tests that play the update server, and the encoding of
// the server's messages. Ports are in host byte order.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <vector>

#include "engine/src/wire/EngineMessage.h"

namespace nexlo::test {

// A datagram socket bound to `address` on a port the system picks.
inline int boundSocket(const char* address) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = inet_addr(address);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    return fd;
}

inline uint16_t portOf(int fd) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(local.sin_port);
}

inline std::vector<uint8_t> encode(const EngineMessage& message) {
    std::vector<uint8_t> bytes(kEncodeCapacity);
    bytes.resize(encodeMessage(message, bytes.data(), bytes.size()));
    return bytes;
}

}  // namespace nexlo::test
