#include "engine/src/runtime/UdpSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace nexlo {

void OutgoingBatch::add(uint32_t address, uint16_t port, const uint8_t* data, std::size_t length) {
    // Stores the offset before the bytes go in, and no pointer, because a growing m_bytes may
    // move: after datagrams of 10 and 20 bytes the next starts at 30.
    m_entries.push_back(Entry{address, port, m_bytes.size(), length});
    m_bytes.insert(m_bytes.end(), data, data + length);
}

std::vector<OutgoingDatagramView> OutgoingBatch::views() const {
    std::vector<OutgoingDatagramView> views;
    views.reserve(m_entries.size());
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        views.push_back(at(i));
    return views;
}

void OutgoingBatch::clear() {
    m_bytes.clear();
    m_entries.clear();
}

UdpSocket::~UdpSocket() {
    release();
}

bool UdpSocket::open() {
    // Lets a socket be reopened without leaking the old descriptors; it also sets m_closed, so a
    // failed open leaves the socket closed.
    release();
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (m_fd < 0)
        return false;
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    // The worker receives between its other work (writing a finished file among it): what
    // arrives meanwhile waits here. The system may grant less; the protocol's retries cover
    // what a full buffer drops.
    const int receiveBuffer = kReceiveBufferBytes;
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    m_closed.store(false);
    return true;
}

bool UdpSocket::bind(uint32_t address, uint16_t port) {
    if (m_fd < 0)
        return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = address;
    local.sin_port = port;
    return ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
}

uint16_t UdpSocket::localPort() const {
    if (m_fd < 0)
        return 0;
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return 0;
    return local.sin_port;
}

void UdpSocket::waitForClose() {
    for (;;) {
        if (m_wakeFd < 0 || m_closed.load())
            return;
        pollfd wake{m_wakeFd, POLLIN, 0};
        // An interrupted poll leaves revents at 0, so the loop goes round and checks m_closed
        // again.
        if (::poll(&wake, 1, -1) < 0 && errno != EINTR)
            return;
        if ((wake.revents & (POLLIN | POLLNVAL)) != 0)
            return;
    }
}

int UdpSocket::receiveWaiting(uint8_t* buffers, std::size_t stride, std::size_t capacity,
                              std::size_t count, ReceivedDatagram* out) {
    if (m_fd < 0 || m_closed.load())
        return kClosed;
    constexpr std::size_t kMaxBatch = 64;
    // Bounds the arrays on the stack; a larger request still gets at most 64 datagrams a call.
    count = std::min(count, kMaxBatch);
    sockaddr_in senders[kMaxBatch];
    iovec data[kMaxBatch];
    mmsghdr messages[kMaxBatch];
    std::memset(messages, 0, count * sizeof messages[0]);
    for (std::size_t i = 0; i < count; ++i) {
        data[i] = iovec{buffers + i * stride, capacity};
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_namelen = sizeof senders[i];
        messages[i].msg_hdr.msg_iov = &data[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    // Read on any readiness, so that a pending socket error is taken (and cleared) rather than
    // reported again by every later wait.
    const int n = ::recvmmsg(m_fd, messages, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    // Nothing waiting and an interrupted call both count as zero datagrams, not as an error.
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : kError;
    for (int i = 0; i < n; ++i) {
        out[i].address = senders[i].sin_addr.s_addr;
        out[i].port = senders[i].sin_port;
        // A datagram longer than the buffer is no packet of the protocol; its cut-off head must
        // not be handled as if it were one.
        out[i].length = (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0
                            ? kTooLong
                            : static_cast<int>(messages[i].msg_len);
    }
    return n;
}

std::size_t UdpSocket::sendBatch(const OutgoingDatagramView* datagrams, std::size_t count) {
    if (m_fd < 0 || m_closed.load())
        return 0;
    constexpr std::size_t kMaxBatch = 64;
    sockaddr_in targets[kMaxBatch];
    iovec data[kMaxBatch];
    mmsghdr messages[kMaxBatch];
    std::size_t sent = 0;
    std::size_t done = 0;
    while (done < count) {
        // 150 datagrams go out as 64, 64 and 22.
        const std::size_t n = std::min(count - done, kMaxBatch);
        std::memset(messages, 0, n * sizeof messages[0]);
        for (std::size_t i = 0; i < n; ++i) {
            const OutgoingDatagramView& d = datagrams[done + i];
            targets[i] = sockaddr_in{};
            targets[i].sin_family = AF_INET;
            targets[i].sin_addr.s_addr = d.address;
            targets[i].sin_port = d.port;
            data[i] = iovec{const_cast<uint8_t*>(d.data), d.length};
            messages[i].msg_hdr.msg_name = &targets[i];
            messages[i].msg_hdr.msg_namelen = sizeof targets[i];
            messages[i].msg_hdr.msg_iov = &data[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        // Stops at the first datagram that fails and returns the count before it. If the 4th of 10
        // fails, this gives 3, the next round starts at the bad one and skips it, and the last 6
        // follow: 9 sent.
        const int result = ::sendmmsg(m_fd, messages, static_cast<unsigned>(n), MSG_NOSIGNAL);
        if (result > 0) {
            sent += static_cast<std::size_t>(result);
            done += static_cast<std::size_t>(result);
        } else if (result < 0 && errno == EINTR) {
            continue;
        } else {
            // The first datagram failed (an unreachable peer, say): drop it, send the rest.
            ++done;
        }
    }
    return sent;
}

bool UdpSocket::send(uint32_t address, uint16_t port, const void* data, std::size_t length) {
    if (m_fd < 0 || m_closed.load())
        return false;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = address;
    target.sin_port = port;
    return ::sendto(m_fd, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&target),
                    sizeof target) == static_cast<ssize_t>(length);
}

void UdpSocket::close() {
    // Only the first close signals; nothing reads m_wakeFd, so it stays readable for every waiter
    // until release.
    if (m_closed.exchange(true))
        return;
    if (m_wakeFd >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
}

void UdpSocket::release() {
    // Set before the descriptors go, so sends and receives that start from here on turn back
    // before touching them.
    m_closed.store(true);
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    m_fd = -1;
    m_wakeFd = -1;
}

uint32_t ParseIpv4(const char* text) {
    in_addr parsed{};
    if (text == nullptr || ::inet_pton(AF_INET, text, &parsed) != 1)
        return 0;
    return parsed.s_addr;
}

uint32_t ResolveIpv4(const char* name) {
    if (name == nullptr || *name == '\0')
        return 0;
    // Dotted text is answered here without a name lookup, which may block on the network.
    uint32_t address = ParseIpv4(name);
    if (address != 0)
        return address;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr)
        return 0;
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            // Copied out by value, since freeaddrinfo below frees the list.
            address = reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
            break;
        }
    }
    ::freeaddrinfo(found);
    return address;
}

}  // namespace nexlo
