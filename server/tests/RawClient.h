// A UDP socket on 127.0.0.1 standing in for an engine that talks to a server on 127.0.0.2.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "engine/src/wire/EngineMessage.h"
#include "engine/src/wire/PeerPacket.h"
#include "server/tests/ServerTestSupport.h"

namespace nexlo::test {

class RawClient {
public:
    RawClient() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = inet_addr("127.0.0.1");
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        socklen_t size = sizeof local;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &size);
        m_port = local.sin_port;
    }
    ~RawClient() { ::close(m_fd); }
    uint16_t port() const { return m_port; }  // network order

    void send(uint16_t serverPort, const std::vector<uint8_t>& bytes) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = inet_addr("127.0.0.2");
        to.sin_port = htons(serverPort);
        ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // Sends and waits for the answer, passing over introductions (which arrive whenever this
    // socket is offered as a holder) and answering the server's introduction of itself as an
    // engine does; empty after the time-out.
    std::vector<uint8_t> ask(uint16_t serverPort, const std::vector<uint8_t>& bytes) {
        send(serverPort, bytes);
        for (;;) {
            std::vector<uint8_t> reply = receive();
            if (reply.empty() || reply[0] != kMsgIntroducePeer)
                return reply;
            answerIntroduction(reply);
        }
    }
    // An introduction naming the server itself is answered with the "F" an engine sends.
    void answerIntroduction(const std::vector<uint8_t>& introduction) {
        EngineMessage told;
        if (!decodeMessage(introduction.data(), introduction.size(), told) ||
            told.address != inet_addr("127.0.0.2")) {
            return;
        }
        OpeningBlock block;
        block.peerAddress = told.address;
        block.peerPort = told.port;
        DigestFromHex(told.idHex, block.id);
        PeerPacket packet = makeOpenAddress(block);
        send(ntohs(told.port), std::vector<uint8_t>(packet.data(), packet.data() + packet.size));
    }
    // The next datagram and the server port it came from; empty after the time-out.
    std::vector<uint8_t> receive(uint16_t* fromPort = nullptr, int timeoutMs = kPatienceMs) {
        pollfd fd{m_fd, POLLIN, 0};
        if (::poll(&fd, 1, timeoutMs) <= 0)
            return {};
        std::vector<uint8_t> bytes(4096);
        sockaddr_in from{};
        socklen_t size = sizeof from;
        ssize_t n = ::recvfrom(m_fd, bytes.data(), bytes.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &size);
        bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        EXPECT_EQ(from.sin_addr.s_addr, inet_addr("127.0.0.2"));
        if (fromPort != nullptr)
            *fromPort = ntohs(from.sin_port);
        return bytes;
    }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

}  // namespace nexlo::test
