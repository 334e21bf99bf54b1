// The engine's one IPv4 UDP socket, shared by its threads: ReceiveThread receives, WorkerThread
// sends, TimerThread closes it (and may send one last datagram before). close() wakes a blocked
// receive, which then reports kClosed; the descriptor itself is released only by release(), once
// no thread uses it any more, so a late send can never reach a reused descriptor.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace nexlo {

class UdpSocket {
public:
    // Results of receive().
    static constexpr int kClosed = -1;   // the socket was closed: the receive loop ends
    static constexpr int kError = -2;    // any other error: ignored by the caller
    static constexpr int kTooLong = -3;  // a datagram longer than the buffer: dropped

    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Host thread, engine stopped. False when the socket cannot be created.
    bool open();
    // Binds 0.0.0.0 at `port` (network order). False when the port cannot be bound.
    bool bind(uint16_t port);
    bool isOpen() const { return m_fd >= 0; }
    // The bound port in network order (0 when not bound).
    uint16_t localPort() const;

    // Blocks until a datagram arrives; returns its length and the sender (network order),
    // kTooLong for a datagram longer than `capacity` (dropped whole), kClosed after close(), or
    // kError.
    int receive(uint8_t* buffer, std::size_t capacity, uint32_t& address, uint16_t& port);
    // One sendto; the result is not needed by the protocol. Nothing is sent after close().
    bool send(uint32_t address, uint16_t port, const void* data, std::size_t length);
    // Any thread: stop receiving and sending.
    void close();
    bool closed() const { return m_closed.load(); }
    // Host thread, engine stopped: frees the descriptors.
    void release();

private:
    int m_fd = -1;
    int m_wakeFd = -1;  // eventfd that close() signals to end a blocked receive
    std::atomic<bool> m_closed{false};
};

// Dotted IPv4 text, else the first IPv4 address of the host name (getaddrinfo); network order,
// 0 when it cannot be resolved.
uint32_t ResolveIpv4(const char* name);
// Dotted IPv4 text only, without a check (0 for text that is not an address).
uint32_t ParseIpv4(const char* text);

}  // namespace nexlo
