/*
 * Answers HTTP requests for tests on one background thread, a connection at a time. Both classes
 * take a loopback port from BindLoopback; HttpServer goes on to listen and run Serve, which
 * accepts a client, passes it to Handle and closes it. Handle reads the request head, records it,
 * and sends the answer stored for its path or a 404. Callers and the thread share routes and
 * recorded requests under m_mutex, so a route has to be set before the request that needs it.
 */
#include "ui/gtk/tests/HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ui::gtk::test {
namespace {

// A zero port in the address lets the system choose, and getsockname reads the choice back. On
// failure the result is -1 and `port` is left untouched.
int BindLoopback(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

std::string Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

}  // namespace

HttpServer::HttpServer() {
    m_listen = BindLoopback(m_port);
    if (m_listen >= 0 && listen(m_listen, 16) != 0) {
        close(m_listen);
        m_listen = -1;
    }
    if (m_listen >= 0)
        m_thread = std::thread([this] { Serve(); });
}

HttpServer::~HttpServer() {
    // The join comes before the close, so Serve never polls a descriptor number that has been
    // freed or reused.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen >= 0)
        close(m_listen);
}

std::string HttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void HttpServer::Route(const std::string& path, Answer answer) {
    std::lock_guard lock(m_mutex);
    m_routes[path] = std::move(answer);
}

std::vector<HttpServer::Request> HttpServer::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void HttpServer::Serve() {
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        // The 100 ms limit lets an idle loop notice m_stop; a blocking accept would hold up the
        // destructor's join.
        if (poll(&p, 1, 100) <= 0)
            continue;
        int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        Handle(client);
        close(client);
    }
}

void HttpServer::Handle(int client) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd p{client, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            return;
        ssize_t n = read(client, buf, sizeof buf);
        if (n <= 0)
            return;
        head.append(buf, static_cast<size_t>(n));
    }
    Request request;
    size_t sp1 = head.find(' ');
    size_t sp2 = head.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos)
        return;
    // "GET /a?x=1 HTTP/1.0" records "/a?x=1" but looks up "/a", so a route set with a query never
    // matches.
    request.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t q = request.path.find('?');
    std::string route = q == std::string::npos ? request.path : request.path.substr(0, q);
    // `pos` stands on the line break before a header, which skips the request line.
    for (size_t pos = head.find("\r\n"); pos != std::string::npos;) {
        size_t end = head.find("\r\n", pos + 2);
        if (end == std::string::npos)
            break;
        std::string line = head.substr(pos + 2, end - pos - 2);
        if (line.size() > 7 && strncasecmp(line.c_str(), "cookie:", 7) == 0) {
            request.cookie = line.substr(7);
            request.cookie.erase(0, request.cookie.find_first_not_of(' '));
        }
        pos = end;
    }
    Answer answer{404, "", "<html><head><title>missing</title></head><body>missing</body></html>"};
    {
        // The answer is copied out so that the lock isn't held while writing. Recording comes
        // first, so a client that has its reply can already find its request in Requests.
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        auto it = m_routes.find(route);
        if (it != m_routes.end())
            answer = it->second;
    }
    std::string out = "HTTP/1.0 " + std::to_string(answer.status) + " " + Reason(answer.status) +
                      "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                      std::to_string(answer.body.size()) +
                      "\r\nConnection: close\r\nCache-Control: no-store\r\n" + answer.extraHeaders +
                      "\r\n" + answer.body;
    for (size_t sent = 0; sent < out.size();) {
        ssize_t n = write(client, out.data() + sent, out.size() - sent);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

RefusingPort::RefusingPort() {
    m_fd = BindLoopback(m_port);
}

RefusingPort::~RefusingPort() {
    if (m_fd >= 0)
        close(m_fd);
}

}  // namespace ui::gtk::test
