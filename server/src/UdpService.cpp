/*
 * Runs the server's single-threaded network loop over three UDP sockets, a wake-up pipe and, if
 * given, the metrics listener. open() must succeed before run(). Each pass of run() waits in poll,
 * handles stop and reload requests, passes datagrams to the UpdateServer, serves metrics and
 * expires old peers. The server writes its replies and log lines into one shared ServerOutput,
 * which is sent and emptied after each step. stop() and requestReload() only write a byte to the
 * pipe, and the loop acts on it.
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

namespace nexlo::server {
namespace {

// Larger than any packet of the protocol; a longer datagram is not one of ours and is dropped.
constexpr std::size_t kReceiveCapacity = 4096;

// Datagrams taken from one socket per pass. What is left stays queued, and the next poll returns
// at once for it.
constexpr int kBurst = 64;

constexpr char kStopByte = 'S';
constexpr char kReloadByte = 'R';

// The index follows the order of the ports in open(), which must also match the numeric values of
// ServerPort, since the code casts between the two.
const char* PortName(int index) {
    static const char* const kNames[] = {"main port", "probe port 1", "probe port 2"};
    return kNames[index];
}

}  // namespace

UdpService::UdpService() {
    // Non-blocking, so a signal handler never hangs on a full pipe and the loop never hangs on an
    // empty one. A failure is kept as -1 and reported by open().
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wake[0] = m_wake[1] = -1;
}

// Also releases the sockets that open() had created before it failed on a later one.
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

bool UdpService::open(const std::string& address, uint16_t mainPort, uint16_t probePort1,
                      uint16_t probePort2, bool reusePort, std::string& error) {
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
        // The option has to be set before bind to take effect. A socket that could not be created
        // skips this step and is reported by the bind check below.
        if (m_fds[i] >= 0 && reusePort &&
            ::setsockopt(m_fds[i], SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) {
            error = std::string("cannot share the ") + PortName(i) + ": " + std::strerror(errno);
            return false;
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr = host;
        local.sin_port = htons(ports[i]);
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

// Asks the system rather than remembering the requested number, because a request for port 0 is
// settled only at bind. Returns 0 when the socket is not open.
uint16_t UdpService::boundPort(ServerPort port) const {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    int fd = m_fds[static_cast<int>(port)];
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return 0;
    return ntohs(local.sin_port);
}

void UdpService::stop() {
    if (m_wake[1] >= 0) [[maybe_unused]]
        ssize_t n = ::write(m_wake[1], &kStopByte, 1);
}

void UdpService::requestReload() {
    if (m_wake[1] >= 0) [[maybe_unused]]
        ssize_t n = ::write(m_wake[1], &kReloadByte, 1);
}

void UdpService::run(UpdateServer& server, const Clock& clock, const LogSink& log,
                     const LogSink& notify, const Reload& reload, MetricsListener* metrics) {
    // One byte of extra room reveals oversized datagrams: recvfrom cuts a longer one to 4097
    // bytes, which is over the limit, while one of exactly 4096 still passes.
    auto buffer = std::make_unique<uint8_t[]>(kReceiveCapacity + 1);
    ServerOutput out;
    auto carryOut = [&] {
        for (const OutgoingDatagram& datagram : out.sends) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            // Address and port are already in network order, as they were received, so neither is
            // converted.
            to.sin_addr.s_addr = datagram.to.address;
            to.sin_port = datagram.to.port;
            // A lost reply is recovered by the engine's own repetitions.
            ::sendto(m_fds[static_cast<int>(datagram.from)], datagram.bytes.data(),
                     datagram.bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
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
    int64_t lastExpiry = 0;
    std::vector<pollfd> fds;
    for (;;) {
        // Rebuilt on each pass in a fixed order: 0 to 2 the sockets, 3 the pipe, from 4 on the
        // metrics entries. The indexes below depend on it.
        fds.clear();
        for (int i = 0; i < 3; ++i)
            fds.push_back({m_fds[i], POLLIN, 0});
        fds.push_back({m_wake[0], POLLIN, 0});
        if (metrics != nullptr)
            metrics->watch(fds);
        int ready = ::poll(fds.data(), fds.size(), 1000);
        // An interrupted wait is no error: a handler that called stop() has left its byte in the
        // pipe, and the next poll finds it.
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[3].revents != 0) {
            char requests[64];
            ssize_t n = ::read(m_wake[0], requests, sizeof requests);
            std::string_view seen(requests, n > 0 ? static_cast<std::size_t>(n) : 0);
            // Stop is looked for first and wins over a reload read with it. Several reload bytes
            // in one read cause a single reload.
            if (seen.find(kStopByte) != std::string_view::npos)
                break;
            if (reload && seen.find(kReloadByte) != std::string_view::npos) {
                reload(server, out);
                carryOut();
            }
        }
        // Read once per pass, so all datagrams of the pass and the expiry share the same time.
        const int64_t now = clock();
        for (int i = 0; ready > 0 && i < 3; ++i) {
            if ((fds[i].revents & POLLIN) == 0)
                continue;
            // A burst per socket and wake-up keeps a loaded port from starving the others.
            for (int burst = 0; burst < kBurst; ++burst) {
                sockaddr_in from{};
                socklen_t fromSize = sizeof from;
                // The sockets themselves are blocking; MSG_DONTWAIT makes the call fail once the
                // queue is empty, which ends the burst.
                ssize_t n = ::recvfrom(m_fds[i], buffer.get(), kReceiveCapacity + 1, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &fromSize);
                if (n < 0)
                    break;
                if (static_cast<std::size_t>(n) > kReceiveCapacity || from.sin_family != AF_INET) {
                    server.ignoreDatagram();
                    continue;
                }
                server.onDatagram(static_cast<ServerPort>(i),
                                  PeerAddress{from.sin_addr.s_addr, from.sin_port}, buffer.get(),
                                  static_cast<std::size_t>(n), now, out);
                carryOut();
            }
        }
        // Also when nothing arrived, so that a request left unfinished times out.
        if (metrics != nullptr)
            metrics->serve(fds.data() + 4, fds.size() - 4, server);
        // Runs expiry at most once for each new clock value, however busy the loop is; the
        // one-second poll timeout keeps it going when no traffic arrives. Testing for a difference
        // also covers a clock that is set back.
        if (now != lastExpiry) {
            lastExpiry = now;
            server.expire(now, out);
            carryOut();
        }
    }
}

}  // namespace nexlo::server
