// Whole processes for the swarm tests: the staged nexlo-server and nexlo host (which loads the
// staged libNexlo.so), each with its output in files of a temporary folder that the test reads
// while the process runs. Waiting is for text to appear; the patience bound only turns a hang
// into a failure.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace nexlo::test {

// A temporary folder whose name says the peer tests made it.
struct PeerTempDir : zelvo::test::TempDir {
    PeerTempDir() : zelvo::test::TempDir("nexlo-peer") {}
};

using zelvo::test::ReadBytes;
using zelvo::test::ReadText;
using zelvo::test::WriteBytes;

// The staged program folder, or empty when the tests run outside the build.
inline std::string StageDir() {
    const char* stage = std::getenv("ZELVO_STAGE_DIR");
    return stage != nullptr ? stage : "";
}

// A UDP port that was free a moment ago on every address.
inline int FreeUdpPort() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t size = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    ::close(fd);
    return ntohs(local.sin_port);
}

class ChildProcess {
public:
    // Patience for anything a process is expected to print.
    static constexpr auto kPatience = std::chrono::seconds(240);

    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                 const std::string& workDir, const std::string& outputStem)
        : m_out(outputStem + ".out"), m_err(outputStem + ".err") {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            env.emplace_back(*e);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);

        // Everything the child needs is prepared before the fork: between fork and exec it only
        // makes async-signal-safe calls.
        const int out = ::open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err = ::open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const std::string program = resolve(argv.empty() ? std::string() : argv[0]);
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            // A test that dies (a failed assertion's abort, a time-out) takes its processes along.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
            ::dup2(out, 1);
            ::dup2(err, 2);
            // The child starts in the work folder: the engine looks for its seed files there.
            if (::chdir(workDir.c_str()) != 0)
                ::_exit(127);
            ::execve(program.c_str(), args.data(), envp.data());
            ::_exit(127);
        }
        ::close(out);
        ::close(err);
    }
    ~ChildProcess() {
        if (m_pid > 0 && !m_exited) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    std::string output() const { return ReadText(m_out); }
    std::string errors() const { return ReadText(m_err); }

    // Waits until `pred` holds for the standard output (or the errors when `onErrors`).
    bool waitFor(const std::function<bool(const std::string&)>& pred, bool onErrors = false) {
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < until) {
            if (pred(onErrors ? errors() : output()))
                return true;
            if (hasExited())
                return pred(onErrors ? errors() : output());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool waitForText(const std::string& text, bool onErrors = false) {
        return waitFor([&](const std::string& s) { return s.find(text) != std::string::npos; },
                       onErrors);
    }
    // The line holding `text`, once it is there.
    std::string lineWith(const std::string& text) const {
        std::istringstream lines(output());
        for (std::string line; std::getline(lines, line);) {
            if (line.find(text) != std::string::npos)
                return line;
        }
        return {};
    }

    void signal(int number) {
        if (m_pid > 0 && !m_exited)
            ::kill(m_pid, number);
    }
    // SIGTERM and the exit status (-1 when it did not end in time, then it is killed).
    int stop(int number = SIGTERM) {
        signal(number);
        return wait();
    }
    int wait() {
        if (m_pid <= 0)
            return -1;
        if (m_exited)
            return m_status;
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < until) {
            if (hasExited())
                return m_status;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_exited = true;
        return -1;
    }

private:
    // A program name without a folder is looked up in PATH, as a shell would.
    static std::string resolve(const std::string& name) {
        if (name.find('/') != std::string::npos)
            return name;
        const char* path = std::getenv("PATH");
        std::stringstream folders(path != nullptr ? path : "/usr/sbin:/usr/bin:/sbin:/bin");
        for (std::string folder; std::getline(folders, folder, ':');) {
            const std::string candidate = folder + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        return name;
    }

    bool hasExited() {
        if (m_exited)
            return true;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_exited = true;
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return m_exited;
    }

    std::string m_out;
    std::string m_err;
    pid_t m_pid = -1;
    bool m_exited = false;
    int m_status = -1;
};

}  // namespace nexlo::test
