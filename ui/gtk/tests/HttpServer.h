// A small HTTP/1.0 server on 127.0.0.1 (port chosen by the system) for tests of the web view:
// fixed answers by path, and a record of every request's path and Cookie header. Its own
// thread serves; Route and Requests may be called from any thread.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ui::gtk::test {

class HttpServer {
public:
    struct Answer {
        int status = 200;
        std::string extraHeaders;  // each line ending in "\r\n"
        std::string body;
    };
    struct Request {
        std::string path;
        std::string cookie;
    };

    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    bool ok() const { return m_listen >= 0; }
    int port() const { return m_port; }
    std::string Url(const std::string& path) const;

    void Route(const std::string& path, Answer answer);
    std::vector<Request> Requests() const;

private:
    void Serve();
    void Handle(int client);

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::map<std::string, Answer> m_routes;  // guarded by m_mutex
    std::vector<Request> m_requests;         // guarded by m_mutex
    std::thread m_thread;
};

// A port on 127.0.0.1 that refuses connections: bound, never listened on, held while it lives.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

}  // namespace ui::gtk::test
