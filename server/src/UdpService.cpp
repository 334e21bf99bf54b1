/*
 * Runs the server's three UDP sockets in one poll loop and moves data between them and the
 * UpdateServer. open() binds the sockets; run() then reads datagrams in bursts, hands each burst
 * to the server, and passes the answers to a SendPool and the log lines and notices to their
 * sinks. One ServerOutput is reused for this and emptied after each hand-over. stop() and
 * requestReload() reach the loop through a pipe polled beside the sockets, so they wake it at
 * once. A pass also serves the metrics listener, if there is one, and runs expiry when the clock
 * shows a new second.
 */
#include "server/src/UdpService.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "server/src/MetricsListener.h"
#include "server/src/SendPool.h"

namespace nexlo::server {
namespace {

// Larger than any packet of the protocol; a longer datagram is not one of ours and is dropped.
constexpr std::size_t kReceiveCapacity = 4096;

// Datagrams taken from a socket per call, and per socket and wake-up.
constexpr int kBurst = 64;

// Both requests travel through the one wake pipe as single bytes; run() looks for either in
// whatever has gathered there, and a stop wins over a reload.
constexpr char kStopByte = 'S';
constexpr char kReloadByte = 'R';

// Asks for `bytes` of receive buffer; beyond the system's limit a privileged server forces it.
void SetReceiveBuffer(int fd, int bytes) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    // The first call is silently capped at the system's limit, so the result has to be read back.
    // Asking for 4194304 and being granted 2097152 means 1048576 of payload, which is too little,
    // so the forced variant is tried. Its failure is not reported here; receiveBufferSize() tells
    // what was reached.
    int granted = 0;
    socklen_t size = sizeof granted;
    // The kernel reports twice what it books for the payload.
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &size) == 0 && granted / 2 < bytes)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
}

// `index` is the position in m_fds, 0 to 2; it is not checked.
const char* PortName(int index) {
    static const char* const kNames[] = {"main port", "probe port 1", "probe port 2"};
    return kNames[index];
}

}  // namespace

// Non-blocking, so that neither a write from a signal handler nor the loop's read can hang. After
// a failure both ends are -1, which open() refuses.
UdpService::UdpService() {
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wake[0] = m_wake[1] = -1;
}

UdpService::~UdpService() {
    for (int fd : m_fds) {
        if (fd >= 0)
            ::close(fd);
    }
    for (int fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
    }
}

// Binds the sockets in ServerPort order, since a port's value is its index in m_fds elsewhere.
// After a failure the sockets made so far stay in m_fds and the destructor closes them.
bool UdpService::open(const std::string& address, uint16_t mainPort, uint16_t probePort1,
                      uint16_t probePort2, bool reusePort, std::string& error, int receiveBuffer) {
    in_addr host{};
    if (::inet_pton(AF_INET, address.c_str(), &host) != 1) {
        error = "\"" + address + "\" is not an IPv4 address";
        return false;
    }
    if (m_wake[0] < 0) {
        error = std::string("cannot create the stop pipe: ") + std::strerror(errno);
        return false;
    }
    const uint16_t ports[] = {mainPort, probePort1, probePort2};
    for (int i = 0; i < 3; ++i) {
        m_fds[i] = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        // The address each datagram was sent to, which the server names when it introduces
        // itself (the sockets may be bound to every address).
        if (m_fds[i] >= 0) {
            ::setsockopt(m_fds[i], IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
            // And how many datagrams the full buffer has dropped so far.
            ::setsockopt(m_fds[i], SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof one);
        }
        if (m_fds[i] >= 0 && receiveBuffer > 0)
            SetReceiveBuffer(m_fds[i], receiveBuffer);
        // Has to be set before bind(), because the kernel checks the sharing when the port is
        // claimed.
        if (m_fds[i] >= 0 && reusePort &&
            ::setsockopt(m_fds[i], SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) {
            error = std::string("cannot share the ") + PortName(i) + ": " + std::strerror(errno);
            return false;
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr = host;
        local.sin_port = htons(ports[i]);
        // A socket that could not be created is reported here too; the options above skip it.
        if (m_fds[i] < 0 ||
            ::bind(m_fds[i], reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            error = std::string("cannot bind the ") + PortName(i) + " " + address + ":" +
                    std::to_string(ports[i]) + ": " + std::strerror(errno) +
                    "; choose another port or stop the program that uses it";
            return false;
        }
    }
    return true;
}

// Asks the kernel, so that a port opened as 0 yields the number actually assigned. Returns 0 when
// the socket is not open.
uint16_t UdpService::boundPort(ServerPort port) const {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    int fd = m_fds[static_cast<int>(port)];
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return 0;
    return ntohs(local.sin_port);
}

// Only writes a byte, which a signal handler may do. A stop requested before run() stays in the
// pipe and ends the loop on its first pass.
void UdpService::stop() {
    if (m_wake[1] >= 0) [[maybe_unused]]
        ssize_t n = ::write(m_wake[1], &kStopByte, 1);
}

void UdpService::requestReload() {
    if (m_wake[1] >= 0) [[maybe_unused]]
        ssize_t n = ::write(m_wake[1], &kReloadByte, 1);
}

int UdpService::receiveBufferSize(ServerPort port) const {
    int granted = 0;
    socklen_t size = sizeof granted;
    int fd = m_fds[static_cast<int>(port)];
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &size) != 0)
        return 0;
    return granted / 2;
}

// The kernel's counts are running totals per socket, so the latest of each are added up here and
// never accumulated.
uint64_t UdpService::droppedDatagrams() const {
    uint64_t dropped = 0;
    for (uint32_t count : m_droppedBySocket)
        dropped += count;
    return dropped;
}

void UdpService::run(UpdateServer& server, const Clock& clock, const LogSink& log,
                     const LogSink& notify, const Reload& reload, MetricsListener* metrics) {
    // One burst of datagrams per call, each with its sender and the address it was sent to.
    struct Slot {
        // The spare byte reveals an oversized datagram: one of 4097 bytes fills it and fails the
        // length check instead of looking like a full 4096.
        uint8_t bytes[kReceiveCapacity + 1];
        sockaddr_in from;
        alignas(
            cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(uint32_t))];
        iovec vector;
    };
    // On the heap because 64 slots of over 4 KB each are a lot for a stack. A burst points into
    // the slots, so it has to be dealt with before the next recvmmsg() overwrites them.
    auto slots = std::make_unique<Slot[]>(kBurst);
    mmsghdr received[kBurst];
    ServerOutput out;
    out.logging = static_cast<bool>(log);
    std::vector<ReceivedDatagram> burst;
    burst.reserve(kBurst);
    SendPool sender({m_fds[0], m_fds[1], m_fds[2]}, m_sendThreads);
    auto carryOut = [&] {
        sender.submit(out.sends);
        if (log) {
            for (const std::string& line : out.log)
                log(line);
        }
        if (notify) {
            for (const std::string& line : out.notices)
                notify(line);
        }
        out.sends.clear();
        out.log.clear();
        out.notices.clear();
    };
    // Address and port stay in network order. The address is a fallback for datagrams without
    // packet information and is 0 when the socket is bound to every address; the port is always
    // the main one.
    const PeerAddress mainBound = [&] {
        sockaddr_in local{};
        socklen_t size = sizeof local;
        ::getsockname(m_fds[0], reinterpret_cast<sockaddr*>(&local), &size);
        return PeerAddress{local.sin_addr.s_addr, local.sin_port};
    }();
    int64_t lastExpiry = 0;
    std::vector<pollfd> fds;
    for (;;) {
        // Rebuilt on every pass, with fixed places: 0 to 2 are the sockets, 3 is the wake pipe,
        // and whatever the metrics listener adds starts at 4.
        fds.clear();
        for (int i = 0; i < 3; ++i)
            fds.push_back({m_fds[i], POLLIN, 0});
        fds.push_back({m_wake[0], POLLIN, 0});
        if (metrics != nullptr)
            metrics->watch(fds);
        int ready = ::poll(fds.data(), fds.size(), 1000);
        // An interrupted poll is no failure: revents are still 0, so the pass skips the sockets
        // and the next poll sees any byte the signal handler wrote.
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[3].revents != 0) {
            char requests[64];
            // Up to 64 waiting requests are taken at once, so several reload requests become one
            // reload.
            ssize_t n = ::read(m_wake[0], requests, sizeof requests);
            std::string_view seen(requests, n > 0 ? static_cast<std::size_t>(n) : 0);
            if (seen.find(kStopByte) != std::string_view::npos)
                break;
            if (reload && seen.find(kReloadByte) != std::string_view::npos) {
                reload(server, out);
                carryOut();
            }
        }
        const int64_t now = clock();
        for (int i = 0; ready > 0 && i < 3; ++i) {
            if ((fds[i].revents & POLLIN) == 0)
                continue;
            // recvmmsg() overwrites the lengths and flags in the headers, so each has to be set up
            // again before every call.
            for (int k = 0; k < kBurst; ++k) {
                Slot& slot = slots[k];
                slot.vector = iovec{slot.bytes, sizeof slot.bytes};
                received[k] = mmsghdr{};
                received[k].msg_hdr.msg_name = &slot.from;
                received[k].msg_hdr.msg_namelen = sizeof slot.from;
                received[k].msg_hdr.msg_iov = &slot.vector;
                received[k].msg_hdr.msg_iovlen = 1;
                received[k].msg_hdr.msg_control = slot.control;
                received[k].msg_hdr.msg_controllen = sizeof slot.control;
            }
            // Takes what is there without waiting. A socket gets one burst per pass, so a busy one
            // cannot hold up the others; what remains makes the next poll return at once. On an
            // error count is -1 and the burst stays empty.
            const int count = ::recvmmsg(m_fds[i], received, kBurst, MSG_DONTWAIT, nullptr);
            burst.clear();
            for (int k = 0; k < count; ++k) {
                const Slot& slot = slots[k];
                const msghdr& header = received[k].msg_hdr;
                const std::size_t n = received[k].msg_len;
                if (n > kReceiveCapacity || (header.msg_flags & MSG_TRUNC) != 0 ||
                    slot.from.sin_family != AF_INET) {
                    server.ignoreDatagram();
                    continue;
                }
                PeerAddress reached{mainBound.address, mainBound.port};
                for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr;
                     c = CMSG_NXTHDR(const_cast<msghdr*>(&header), c)) {
                    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                        in_pktinfo info;
                        std::memcpy(&info, CMSG_DATA(c), sizeof info);
                        reached.address = info.ipi_addr.s_addr;
                    } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                        // Copied out because control data need not be aligned for its type.
                        uint32_t dropped = 0;
                        std::memcpy(&dropped, CMSG_DATA(c), sizeof dropped);
                        m_droppedBySocket[i] = dropped;
                    }
                }
                burst.push_back(
                    ReceivedDatagram{static_cast<ServerPort>(i),
                                     PeerAddress{slot.from.sin_addr.s_addr, slot.from.sin_port},
                                     slot.bytes, n, reached});
            }
            // Decided together, so that a shared registry is asked once for the burst.
            server.onBurst(burst, now, out);
            // The answers of the whole burst leave together.
            carryOut();
        }
        // Also when nothing arrived, so that a request left unfinished times out.
        if (metrics != nullptr)
            metrics->serve(fds.data() + 4, fds.size() - 4, server);
        // Compares for a difference, not for later, so expiry also runs after the clock was set
        // back.
        if (now != lastExpiry) {
            lastExpiry = now;
            server.expire(now, out);
            carryOut();
        }
    }
}

}  // namespace nexlo::server
