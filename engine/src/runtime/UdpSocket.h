// The engine's one IPv4 UDP socket, shared by its threads: WorkerThread receives (waiting on
// readableFd() together with its queue) and sends, TimerThread closes it (and may send one last
// datagram before), ReceiveThread waits for that close. close() ends waitForClose() and every
// later receive reports kClosed; the descriptor itself is released only by release(), once no
// thread uses it any more, so a late send can never reach a reused descriptor.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nexlo {

struct ReceivedDatagram {
    uint32_t address = 0;  // network order
    uint16_t port = 0;     // network order
    int length = 0;        // bytes, or UdpSocket::kTooLong
};

struct OutgoingDatagramView {
    uint32_t address = 0;  // network order
    uint16_t port = 0;     // network order
    const uint8_t* data = nullptr;
    std::size_t length = 0;
};

// Datagrams gathered for one sendBatch: their bytes are copied in, so the caller's buffers may
// go at once.
class OutgoingBatch {
public:
    void add(uint32_t address, uint16_t port, const uint8_t* data, std::size_t length);
    bool empty() const { return m_entries.empty(); }
    std::size_t size() const { return m_entries.size(); }
    std::size_t bytes() const { return m_bytes.size(); }
    // Valid until the next add() or clear().
    std::vector<OutgoingDatagramView> views() const;
    OutgoingDatagramView at(std::size_t index) const {
        const Entry& e = m_entries[index];
        return OutgoingDatagramView{e.address, e.port, m_bytes.data() + e.offset, e.length};
    }
    void clear();

private:
    struct Entry {
        uint32_t address;
        uint16_t port;
        std::size_t offset;
        std::size_t length;
    };
    std::vector<uint8_t> m_bytes;
    std::vector<Entry> m_entries;
};

class UdpSocket {
public:
    // Asked of the system for datagrams waiting to be received.
    static constexpr int kReceiveBufferBytes = 4 << 20;
    // Results of receive().
    static constexpr int kClosed = -1;   // the socket was closed: the receive loop ends
    static constexpr int kError = -2;    // any other error: ignored by the caller
    static constexpr int kTooLong = -3;  // a datagram longer than the buffer: to be dropped

    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Host thread, engine stopped. False when the socket cannot be created.
    bool open();
    // Binds `address` at `port` (both network order; address 0 is every local address). False
    // when the address or port cannot be bound.
    bool bind(uint32_t address, uint16_t port);
    bool isOpen() const { return m_fd >= 0; }
    // The bound port in network order (0 when not bound).
    uint16_t localPort() const;

    // Without waiting, takes up to `count` datagrams that are waiting (one call): datagram i
    // lands in buffers + i * stride, at most `capacity` bytes of it. Returns how many slots of
    // `out` were filled (0 when none waits), kClosed after close(), or kError. A datagram longer
    // than `capacity` fills its slot with length kTooLong.
    int receiveWaiting(uint8_t* buffers, std::size_t stride, std::size_t capacity,
                       std::size_t count, ReceivedDatagram* out);
    // The descriptor to wait on for datagrams (-1 once closed), for the worker's one wait.
    int readableFd() const { return m_closed.load() ? -1 : m_fd; }
    // Blocks until close() (or release()).
    void waitForClose();
    // One sendto; the result is not needed by the protocol. Nothing is sent after close().
    bool send(uint32_t address, uint16_t port, const void* data, std::size_t length);
    // The datagrams in order, as few calls as the system allows; one that fails is dropped and
    // the rest still go. Returns how many were sent.
    std::size_t sendBatch(const OutgoingDatagramView* datagrams, std::size_t count);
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
