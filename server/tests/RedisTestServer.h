// A private redis-server for a test: its own temporary folder and a free loopback port, never
// the system's service. Stopped with SIGTERM it writes its data to its folder, so a start
// afterwards on the same port finds them again.
#pragma once

#include <filesystem>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "server/src/RegistryAddress.h"
#include "server/tests/ServerTestSupport.h"

namespace nexlo::test {

inline constexpr const char* kRedisServerPath = "/usr/bin/redis-server";

inline bool HaveRedisServer() {
    return ::access(kRedisServerPath, X_OK) == 0;
}

// A TCP port on 127.0.0.1 that nothing listens on at the moment of asking.
inline uint16_t FreeTcpPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof local;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0) {
        port = ntohs(local.sin_port);
    }
    ::close(fd);
    return port;
}

class RedisTestServer {
public:
    // Starts it on a free port (another one when a parallel test took the port first).
    bool start() {
        for (int attempt = 0; attempt < 5 && !m_process; ++attempt) {
            m_port = FreeTcpPort();
            if (m_port != 0 && !launch())
                m_process.reset();
        }
        return m_process != nullptr;
    }
    // Again on the same port and folder, after stop().
    bool restart() { return launch(); }
    // Stopped, its saved data deleted, and started again on the same port: a store that lost
    // everything (one kept without persistence).
    bool restartEmpty() {
        stop();
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder.Path(), ignored))
            std::filesystem::remove_all(entry.path(), ignored);
        return launch();
    }
    // SIGTERM: it saves its data and ends.
    bool stop() {
        if (!m_process)
            return true;
        m_process->signal(SIGTERM);
        const bool ended = m_process->wait() == 0;
        m_process.reset();
        return ended;
    }
    // SIGSTOP / SIGCONT: a store that takes its connections but answers nothing.
    void freeze() { m_process->signal(SIGSTOP); }
    void thaw() { m_process->signal(SIGCONT); }

    uint16_t port() const { return m_port; }
    server::RegistryAddress address() const { return {"127.0.0.1", m_port, 0}; }
    std::string url() const { return "redis://127.0.0.1:" + std::to_string(m_port) + "/0"; }
    ChildProcess& process() { return *m_process; }

private:
    bool launch() {
        m_process = std::make_unique<ChildProcess>(std::vector<std::string>{
            kRedisServerPath, "--port", std::to_string(m_port), "--bind", "127.0.0.1", "--dir",
            m_folder.Path(), "--appendonly", "yes", "--save", "", "--daemonize", "no",
            "--protected-mode", "yes", "--logfile", ""});
        return m_process->waitForText("Ready to accept connections");
    }

    TempDir m_folder;
    uint16_t m_port = 0;
    std::unique_ptr<ChildProcess> m_process;
};

}  // namespace nexlo::test
