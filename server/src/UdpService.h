// The server's sockets: the main port and the two probe ports on one IPv4 address, and the
// receive loop that hands each datagram to the UpdateServer and sends what it answers from the
// socket it names.
//
// Thread: the one thread that calls open() and run(); stop() and requestReload() may be called
// from a signal handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "server/src/UpdateServer.h"

namespace nexlo::server {
class MetricsListener;
}

namespace nexlo::server {

class UdpService {
public:
    using Clock = std::function<int64_t()>;  // seconds since the epoch
    using LogSink = std::function<void(std::string_view line)>;
    // Runs on the service's thread when a reload was requested.
    using Reload = std::function<void(UpdateServer& server, ServerOutput& out)>;

    UdpService();
    ~UdpService();
    UdpService(const UdpService&) = delete;
    UdpService& operator=(const UdpService&) = delete;

    // Binds the three sockets (ports in host order; 0 = any free port). With `reusePort` other
    // processes may bind the same ports and the kernel spreads the senders over them, each
    // sender's datagrams staying with one process while the set of processes is unchanged.
    // `receiveBuffer` (bytes, 0 = the system's default) is what each socket may hold while the
    // server is busy. On failure `error` names the socket and the reason.
    bool open(const std::string& address, uint16_t mainPort, uint16_t probePort1,
              uint16_t probePort2, bool reusePort, std::string& error, int receiveBuffer = 0);
    // The bound port of a socket, host order.
    uint16_t boundPort(ServerPort port) const;
    // The receive buffer a socket was granted, bytes.
    int receiveBufferSize(ServerPort port) const;
    // Datagrams the sockets dropped because their buffers were full, as last reported.
    uint64_t droppedDatagrams() const;

    // Serves until stop(); expiry runs at least once a second. Every log line goes to `log` when
    // it is set, every notice to `notify`; `reload` runs after each requestReload(); `metrics`,
    // when given, is served from the same loop.
    void run(UpdateServer& server, const Clock& clock, const LogSink& log,
             const LogSink& notify = {}, const Reload& reload = {},
             MetricsListener* metrics = nullptr);
    // Threads that send the answers beside the service thread (0: it sends them itself); set
    // before run().
    void setSendThreads(unsigned threads) { m_sendThreads = threads; }
    // Async-signal-safe.
    void stop();
    void requestReload();

private:
    int m_fds[3] = {-1, -1, -1};
    uint32_t m_droppedBySocket[3] = {};  // as the kernel last reported it
    int m_wake[2] = {-1, -1};            // stop() writes to [1]; run() watches [0]
    unsigned m_sendThreads = 0;
};

}  // namespace nexlo::server
