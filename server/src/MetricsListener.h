// The operators' metrics: the server's counters and the registry's sizes in Prometheus' text
// format, served over HTTP ("GET /metrics") on a TCP port. Requests are read without blocking
// inside the service's loop, a few at a time, each within a few seconds.
//
// Thread: the server's one service thread.
#pragma once

#include <poll.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/src/UpdateServer.h"

namespace nexlo::server {

enum class HttpHead : uint8_t { Incomplete, Bad, Get };

// Reads what has arrived of a request: Get with the target's path once the whole head is there
// and its request line is "GET <path> HTTP/1.x"; Bad for anything else or a head too long.
HttpHead ParseHttpHead(std::string_view received, std::string& path);

// Every metric, from the server's counters and its registry.
std::string RenderMetrics(UpdateServer& server);

class MetricsListener {
public:
    MetricsListener() = default;
    ~MetricsListener();
    MetricsListener(const MetricsListener&) = delete;
    MetricsListener& operator=(const MetricsListener&) = delete;

    bool open(const std::string& address, uint16_t port, std::string& error);
    uint16_t boundPort() const;

    // The descriptors to watch now: the listening socket, then one per open request.
    void watch(std::vector<pollfd>& fds) const;
    // After poll(): accepts, reads, answers and closes; `fds` are those watch() added.
    void serve(const pollfd* fds, std::size_t count, UpdateServer& server);

private:
    struct Request {
        int fd = -1;
        int64_t deadline = 0;  // monotonic milliseconds
        std::string received;
        std::string unsent;  // the answer, while the socket takes it in parts
    };
    void accept();
    // False once the request is done with (answered, failed or timed out).
    bool step(Request& request, short events, UpdateServer& server);

    int m_fd = -1;
    std::vector<Request> m_requests;
};

}  // namespace nexlo::server
