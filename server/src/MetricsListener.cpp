/*
 * Serves the server's counters as plain text over a small HTTP listener that never blocks. The
 * caller's poll loop drives it: watch adds the sockets to the poll list, and serve takes the
 * results in the same order, advances each request and then accepts new ones. A request collects
 * bytes until its head is complete, gets one response and is closed once that is sent. Bounds on
 * head size, number of open requests and time per request limit what slow or silent clients can
 * hold.
 */
#include "server/src/MetricsListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>

namespace nexlo::server {
namespace {

constexpr std::size_t kMaxHeadSize = 8192;
constexpr std::size_t kMaxRequests = 16;
constexpr int64_t kRequestTimeMs = 5000;

// A steady clock, so setting the system time neither cuts requests short nor prolongs them.
int64_t MonotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A label value with the three characters the text format escapes.
std::string LabelValue(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        // A quote or backslash gets a backslash in front, so a"b becomes a\"b and cannot end the
        // label early.
        if (c == '\\' || c == '"')
            escaped += '\\';
        // A real line break would end the sample in the middle, so it is written as a backslash
        // and the letter n.
        if (c == '\n') {
            escaped += "\\n";
            continue;
        }
        escaped += c;
    }
    return escaped;
}

// Writes the two header lines of a metric; its samples have to follow directly, under the same
// name.
void Metric(std::string& out, const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// Without labels the braces are left out: name 5, as against name{reason="table_full"} 5. Label
// values must arrive already escaped.
void Sample(std::string& out, const char* name, const std::string& labels, uint64_t value) {
    out += name;
    if (!labels.empty())
        out += "{" + labels + "}";
    out += " " + std::to_string(value) + "\n";
}

// Content-Length counts the bytes of the body. Connection: close matches step, which lets the
// connection go after one response.
std::string Response(const char* status, std::string_view body) {
    return std::string("HTTP/1.1 ") + status +
           "\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

}  // namespace

// Judges everything received so far, so it is called again from the start after each read. `path`
// is set for Get alone; header fields and anything after the head are not looked at.
HttpHead ParseHttpHead(std::string_view received, std::string& path) {
    const std::size_t end = received.find("\r\n\r\n");
    // No blank line yet: wait for more up to 8192 bytes, and give up beyond that so a head without
    // an end cannot grow the buffer forever.
    if (end == std::string_view::npos)
        return received.size() > kMaxHeadSize ? HttpHead::Bad : HttpHead::Incomplete;
    if (end > kMaxHeadSize)
        return HttpHead::Bad;
    const std::string_view line = received.substr(0, received.find("\r\n"));
    // Request line: method, one blank, target, one blank, version.
    const std::size_t first = line.find(' ');
    // A line without a first blank passes npos on, so the one check below covers both missing
    // blanks.
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.substr(0, first) != "GET")
        return HttpHead::Bad;
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    // A third blank ends up in `version`, which then matches neither text, so such a line is Bad.
    if (target.empty() || target[0] != '/' || (version != "HTTP/1.1" && version != "HTTP/1.0"))
        return HttpHead::Bad;
    // The query is cut off: /metrics?x=1 is served as /metrics.
    path = std::string(target.substr(0, target.find('?')));
    return HttpHead::Get;
}

// Builds the whole page anew for each request, asking the registry for its counts at that moment
// and copying the server's running counters.
std::string RenderMetrics(UpdateServer& server) {
    const ServerCounters& counters = server.counters();
    PeerRegistry& registry = server.registry();
    std::string out;
    // Starts at 0, so there is a value to print even when the registry does not answer;
    // nexlo_registry_up tells such a 0 from an empty registry.
    std::size_t count = 0;
    const bool up = registry.peerCount(count);
    Metric(out, "nexlo_registry_up", "gauge", "1 while the peer registry answers.");
    Sample(out, "nexlo_registry_up", "", up ? 1 : 0);
    Metric(out, "nexlo_peers_registered", "gauge",
           "Peers registered now, by every server that shares the registry.");
    Sample(out, "nexlo_peers_registered", "", count);
    Metric(out, "nexlo_holders", "gauge", "Holders offered now, per application and release.");
    for (const Release& release : server.releases()) {
        std::size_t holders = 0;
        // The result is not checked: a release whose count the registry does not supply keeps the
        // 0 from above.
        registry.holderCount(ReleaseKey(release), holders);
        Sample(out, "nexlo_holders",
               "app=\"" + LabelValue(release.appName) + "\",version=\"" +
                   LabelValue(release.app.version + "/" + release.ini.version) + "\"",
               holders);
    }
    Metric(out, "nexlo_logins_total", "counter",
           "Logins answered with an offer or nothing to update.");
    Sample(out, "nexlo_logins_total", "", counters.logins);
    Metric(out, "nexlo_offers_total", "counter", "Update offers sent.");
    Sample(out, "nexlo_offers_total", "", counters.offers);
    Metric(out, "nexlo_introductions_total", "counter", "Holders told of a downloader.");
    Sample(out, "nexlo_introductions_total", "", counters.introductions);
    Metric(out, "nexlo_busy_replies_total", "counter", "Logins asked to retry later, by reason.");
    // Indexed by the value of Admission, like busyReplies, so the order must follow that enum. The
    // assertion below checks the number of entries, not their order. Entry 0 is empty and skipped
    // by the loop.
    static const char* const kReasons[] = {"",
                                           "logins_per_second",
                                           "table_full",
                                           "address_quota",
                                           "prefix_quota",
                                           "registry_down",
                                           "source_share"};
    static_assert(std::size(kReasons) == kAdmissionCount, "one reason per admission");
    for (std::size_t i = 1; i < kAdmissionCount; ++i)
        Sample(out, "nexlo_busy_replies_total", std::string("reason=\"") + kReasons[i] + "\"",
               counters.busyReplies[i]);
    Metric(out, "nexlo_route_checks_total", "counter",
           "Senders the server introduced itself to, to see that they receive at their address.");
    Sample(out, "nexlo_route_checks_total", "", counters.challenges);
    Metric(out, "nexlo_routes_shown_total", "counter",
           "Senders that answered and so showed that they receive at their address.");
    Sample(out, "nexlo_routes_shown_total", "", counters.shown);
    Metric(out, "nexlo_rejoined_total", "counter",
           "Peers the registry had lost, registered again from their keep-alives.");
    Sample(out, "nexlo_rejoined_total", "", counters.rejoined);
    Metric(out, "nexlo_dropped_datagrams_total", "counter",
           "Datagrams ignored: malformed, misdirected, of an unknown application or peer.");
    Sample(out, "nexlo_dropped_datagrams_total", "", counters.ignored);
    Metric(out, "nexlo_registry_errors_total", "counter",
           "Calls the peer registry did not answer in time or answered with an error.");
    Sample(out, "nexlo_registry_errors_total", "", registry.errorCount());
    return out;
}

MetricsListener::~MetricsListener() {
    for (Request& request : m_requests)
        ::close(request.fd);
    if (m_fd >= 0)
        ::close(m_fd);
}

// Fills `error` and returns false when a step fails. The conditions run in order and stop at the
// first failure, so socket options, bind and listen are tried with a valid address and socket
// alone.
bool MetricsListener::open(const std::string& address, uint16_t port, std::string& error) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    const int one = 1;
    // Non-blocking, so that the loop in accept ends when no connection is waiting instead of
    // stopping the thread.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 || m_fd < 0 ||
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(m_fd, 16) != 0) {
        error = "cannot listen for metrics on " + address + ":" + std::to_string(port) + ": " +
                std::strerror(errno) + "; choose another --metrics port";
        return false;
    }
    return true;
}

// Asks the socket for its port, which tells the real one when open was given port 0 and the system
// chose. Returns 0 when there is no socket or the query fails.
uint16_t MetricsListener::boundPort() const {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return 0;
    return ntohs(local.sin_port);
}

// The order is a contract with serve: the listening socket first, then the requests as they stand
// in m_requests. A request waits to read until it has a response, and from then on to write.
void MetricsListener::watch(std::vector<pollfd>& fds) const {
    fds.push_back({m_fd, POLLIN, 0});
    for (const Request& request : m_requests)
        fds.push_back(
            {request.fd, static_cast<short>(request.unsent.empty() ? POLLIN : POLLOUT), 0});
}

void MetricsListener::accept() {
    // At 16 open requests no more are taken; further connections wait in the listen queue until a
    // later round has room.
    while (m_requests.size() < kMaxRequests) {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        // The deadline is fixed here and not moved by later bytes, so sending one byte at a time
        // does not keep a request open.
        m_requests.push_back({fd, MonotonicMs() + kRequestTimeMs, {}, {}});
    }
}

// Moves one request on as far as it goes without blocking. True keeps it for the next round; false
// tells serve to close its socket.
bool MetricsListener::step(Request& request, short events, UpdateServer& server) {
    // Checked before the events, so a silent client is dropped as well, provided serve is called
    // after the deadline.
    if (MonotonicMs() > request.deadline)
        return false;
    if (request.unsent.empty() && (events & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char buffer[2048];
        const ssize_t n = ::recv(request.fd, buffer, sizeof buffer, 0);
        // 0 means the client closed its side, which ends the request. A negative result ends it
        // too, unless there was just nothing to read or a signal came between.
        if (n <= 0)
            return n < 0 && (errno == EAGAIN || errno == EINTR);
        // One read of up to 2048 bytes per round; poll reports the rest again. As parsing follows
        // each read, `received` stays within 8192 + 2048 bytes.
        request.received.append(buffer, static_cast<std::size_t>(n));
        std::string path;
        switch (ParseHttpHead(request.received, path)) {
            case HttpHead::Incomplete:
                return true;
            case HttpHead::Bad:
                request.unsent = Response("400 Bad Request", "only GET /metrics is served\n");
                break;
            case HttpHead::Get:
                request.unsent = path == "/metrics"
                                     ? Response("200 OK", RenderMetrics(server))
                                     : Response("404 Not Found", "the metrics are at /metrics\n");
                break;
        }
    }
    // Nothing was read and no response is waiting.
    if (request.unsent.empty())
        return true;
    // A fresh response is tried at once, without waiting for a round that reports POLLOUT.
    // MSG_NOSIGNAL turns a closed connection into an error here; otherwise SIGPIPE could end the
    // process.
    const ssize_t sent =
        ::send(request.fd, request.unsent.data(), request.unsent.size(), MSG_NOSIGNAL);
    if (sent < 0)
        return errno == EAGAIN || errno == EINTR;
    // The socket may take just a part: of 5000 bytes with 3000 sent, 2000 stay for the next round.
    // When nothing is left, the false below closes the connection.
    request.unsent.erase(0, static_cast<std::size_t>(sent));
    return !request.unsent.empty();
}

// Takes the poll results of the entries that watch added, with `fds` pointing at the first of
// them. m_requests must not change between the two calls, or events would reach the wrong request.
void MetricsListener::serve(const pollfd* fds, std::size_t count, UpdateServer& server) {
    std::vector<Request> kept;
    // fds[0] is the listening socket; fds[1 + i] belongs to m_requests[i].
    for (std::size_t i = 0; i < m_requests.size(); ++i) {
        // A request without a poll entry gets no events but is still stepped, so its deadline
        // counts.
        const short events = i + 1 < count ? fds[i + 1].revents : 0;
        if (step(m_requests[i], events, server)) {
            kept.push_back(std::move(m_requests[i]));
        } else {
            ::close(m_requests[i].fd);
        }
    }
    m_requests = std::move(kept);
    // Accepting comes last: new requests have no entry in `fds`, and those just closed have freed
    // their places.
    if (count > 0 && (fds[0].revents & POLLIN) != 0)
        accept();
}

}  // namespace nexlo::server
