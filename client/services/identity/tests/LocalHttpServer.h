// A tiny HTTP server for one test: a thread with a listening socket on 127.0.0.1 (port chosen
// by the system) that answers one connection at a time from a table of routes.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Answers HTTP requests on a loopback port from a background thread, so that a test can script
// replies and inspect what was asked. The constructor opens the socket and starts Serve, which
// passes one connection after another to Answer; the destructor wakes that thread through a pipe
// and joins it. Routes and recorded requests are shared between the test and the server thread
// under one mutex. A client has to finish or hang up before the server is destroyed, because the
// join waits for the answer in progress.
class LocalHttpServer {
public:
    struct Route {
        int status = 200;
        std::string body;
        std::string location;  // sent as Location when not empty
        bool endless = false;  // keeps sending body bytes until the client goes away
    };
    struct Request {
        std::string path;
        std::string userAgent;
    };

    LocalHttpServer() {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        // The steps run in order and stop at the first failure; the port then stays 0 and no
        // thread starts, which is how a test recognises a server that did not come up.
        if (m_listen < 0 ||
            ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listen, 16) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::pipe2(m_wake, O_CLOEXEC) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
        // Started last, because the thread uses the socket and the pipe at once.
        m_thread = std::thread([this] { Serve(); });
    }
    ~LocalHttpServer() {
        if (m_thread.joinable()) {
            // One byte makes the read end of the pipe readable and so ends the endless poll in
            // Serve.
            [[maybe_unused]] const ssize_t ignored = ::write(m_wake[1], "x", 1);
            m_thread.join();
        }
        // Closed only after the join, as the thread polls these descriptors; those never opened
        // are still -1.
        for (int fd : {m_listen, m_wake[0], m_wake[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    int Port() const { return m_port; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // May be called while the server runs; a new route counts from the next request on.
    void Add(const std::string& path, Route route) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_routes[path] = std::move(route);
    }
    // Returns a copy, so the caller can walk through it while the thread appends.
    std::vector<Request> Requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    void Serve() {
        for (;;) {
            pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            // Poll also fails when a signal interrupts it; waiting simply starts again.
            if (::poll(fds, 2, -1) < 0)
                continue;
            // Looked at before the listening socket, so a stop goes ahead of connections still
            // waiting.
            if (fds[1].revents != 0)
                return;
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            Answer(client);
            ::close(client);
        }
    }

    void Answer(int client) {
        std::string head;
        char buffer[4096];
        // Reads up to the blank line that ends the headers, since they may arrive in several
        // pieces; 65536 bytes bound a head that never ends.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            head.append(buffer, static_cast<std::size_t>(got));
        }
        Request request;
        const std::size_t space = head.find(' ');
        const std::size_t space2 = head.find(' ', space + 1);
        if (space != std::string::npos && space2 != std::string::npos) {
            // The path lies between the first two spaces: in "GET /new HTTP/1.1" they are at 3 and
            // 8, which gives the 4 characters of "/new".
            request.path = head.substr(space + 1, space2 - space - 1);
        }
        const std::size_t agent = head.find("User-Agent: ");
        if (agent != std::string::npos) {
            // 12 is the length of "User-Agent: "; the value runs to the end of that line.
            request.userAgent = head.substr(agent + 12, head.find("\r\n", agent) - agent - 12);
        }
        Route route{404, "not found", "", false};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Recorded before the reply is sent, so a test whose GET has returned finds its
            // request in the list. Paths without a route are recorded too and get the 404.
            m_requests.push_back(request);
            auto it = m_routes.find(request.path);
            if (it != m_routes.end())
                route = it->second;
        }
        std::string reply = "HTTP/1.1 " + std::to_string(route.status) + " X\r\n";
        if (!route.location.empty())
            reply += "Location: " + route.location + "\r\n";
        // An endless body has no length to announce; to the client it would end only when the
        // connection closes.
        if (!route.endless) {
            reply += "Content-Length: " + std::to_string(route.body.size()) + "\r\n";
        }
        reply += "Connection: close\r\n\r\n";
        if (!route.endless)
            reply += route.body;
        if (!SendAll(client, reply))
            return;
        // Filled with '0', so however much is read, the body never contains the confirming "1".
        const std::string chunk(8192, '0');
        while (route.endless && SendAll(client, chunk)) {
        }
    }

    static bool SendAll(int fd, const std::string& data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            // MSG_NOSIGNAL turns a client that hung up into an error return; the SIGPIPE sent
            // otherwise would end the whole test process. A send may take only part of the data,
            // hence the loop.
            const ssize_t put = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (put <= 0)
                return false;
            sent += static_cast<std::size_t>(put);
        }
        return true;
    }

    int m_listen = -1;
    // Element 0 is the read end polled by Serve, element 1 the write end used by the destructor.
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::map<std::string, Route> m_routes;
    std::vector<Request> m_requests;
};
