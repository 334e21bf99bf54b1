// Test helpers of the server and the command-line host: temporary folders, engine-side packets
// and a child process whose output lines are awaited with generous bounded time-outs.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/src/store/Sha1.h"
#include "engine/src/wire/EngineMessage.h"
#include "engine/src/wire/FixedText.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

// Gives the server tests their inputs and a handle on a running program. WriteRelease lays out a
// catalogue folder; LoginMessage and AppMessage build engine packets, which Encode turns into
// bytes and Decode reads back. ChildProcess spawns a program with two pipes and owns its pid and
// both read ends. Output flows from the pipe through m_partial into m_lines, and waitForLine moves
// m_scanned along it, so waits must follow the order of the output. Standard error is gathered in
// m_errors as one text. The child's environment is copied from environ.
extern char** environ;

namespace nexlo::test {

// Long enough for a loaded sanitizer build; reaching it fails the test.
inline constexpr int kPatienceMs = 30'000;

using zelvo::test::ReadText;
using zelvo::test::TempDir;
using zelvo::test::WriteText;

// One application folder of a catalogue: release.ini and its two files.
inline void WriteRelease(const std::string& catalogue, const std::string& app,
                         const std::string& appVersion, const std::string& appContents,
                         const std::string& iniVersion, const std::string& iniContents) {
    const std::string folder = catalogue + "/" + app;
    WriteText(folder + "/setup.bin", appContents);
    WriteText(folder + "/configureUrl.ini", iniContents);
    WriteText(folder + "/release.ini", "[release]\napp = setup.bin\napp-version = " + appVersion +
                                           "\nini = configureUrl.ini\nini-version = " + iniVersion +
                                           "\n");
}

inline std::string HexOf(std::string_view contents) {
    return DigestToHex(Sha1(contents));
}

inline std::vector<uint8_t> Encode(const EngineMessage& message) {
    // The buffer starts at the full capacity and is then cut to the length encodeMessage returns.
    std::vector<uint8_t> bytes(kEncodeCapacity);
    bytes.resize(encodeMessage(message, bytes.data(), bytes.size()));
    return bytes;
}

inline EngineMessage Decode(const std::vector<uint8_t>& bytes) {
    EngineMessage message;
    // The result is not passed on, so a test that must know whether the bytes were valid calls
    // decodeMessage itself.
    decodeMessage(bytes.data(), bytes.size(), message);
    return message;
}

// The size is that of the whole array; callers pass sizeof on the member, which would not work on
// a pointer.
inline void SetText(char* field, std::size_t size, const std::string& text) {
    CopyFixedText(field, size, text);
}

// A login (128) as an engine builds it.
inline EngineMessage LoginMessage(const std::string& appName, const std::string& appVersion,
                                  const std::string& appHex, const std::string& iniVersion,
                                  const std::string& iniHex) {
    EngineMessage login;
    login.type = kMsgLogin;
    SetText(login.idHex, sizeof login.idHex, DigestToHex(MakeAppId(appName)));
    login.address = inet_addr("192.168.1.10");
    login.port = htons(7710);
    SetText(login.systemText, sizeof login.systemText, "windows 2.6.1");
    SetText(login.appVersion, sizeof login.appVersion, appVersion);
    SetText(login.appDigestHex, sizeof login.appDigestHex, appHex);
    SetText(login.iniVersion, sizeof login.iniVersion, iniVersion);
    SetText(login.iniDigestHex, sizeof login.iniDigestHex, iniHex);
    login.natType = 1;
    return login;
}

inline EngineMessage AppMessage(uint8_t type, const std::string& appName) {
    EngineMessage message;
    message.type = type;
    SetText(message.idHex, sizeof message.idHex, DigestToHex(MakeAppId(appName)));
    return message;
}

// `nexlo run` (the real engine host) against a server on 127.0.0.2 with these ports: its own
// data folder, any free local port and a keep-alive every 2 s.
inline std::vector<std::string> EngineRunArguments(const std::string& tool, const std::string& data,
                                                   const std::string& mainPort,
                                                   const std::string& probePort1,
                                                   const std::string& probePort2,
                                                   const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {
        tool,      "run",     "--data",     data,      "--server", "127.0.0.2",    "--server-port",
        mainPort,  "--stun1", probePort1,   "--stun2", probePort2, "--local-port", "0",
        "--alive", "2",       "--app-name", "Zelvo"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

// `nexlo seed` of the release in the catalogue folder `appFolder` (written by WriteRelease with
// versions 2.0.0.0 and 7) into `data`, so that an engine started on it serves that release.
inline std::vector<std::string> SeedArguments(const std::string& tool, const std::string& data,
                                              const std::string& appFolder) {
    return {tool,
            "seed",
            "--data",
            data,
            "--app",
            appFolder + "/setup.bin",
            "--app-version",
            "2.0.0.0",
            "--ini",
            appFolder + "/configureUrl.ini",
            "--ini-version",
            "7"};
}

// A child process with its standard output (and error) read line by line.
class ChildProcess {
public:
    // Builds pipes, arguments and environment, then spawns. argv must not be empty, and argv[0] is
    // taken as a path, since posix_spawn does not search PATH. Throws if the pipes cannot be made
    // or the program cannot be started.
    ChildProcess(const std::vector<std::string>& argv,
                 const std::vector<std::string>& extraEnv = {},
                 const std::string& workingDir = {}) {
        int out[2];
        int err[2];
        // Close-on-exec keeps the original pipe ends out of the child; the copies made by adddup2
        // do not carry the flag, so descriptors 1 and 2 stay open.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        if (!workingDir.empty())
            posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> envText;
        for (char** e = environ; *e != nullptr; ++e)
            envText.emplace_back(*e);
        for (const std::string& e : extraEnv)
            envText.push_back(e);
        // Pointers are taken once envText has its final size, because growing the vector would
        // move the strings they point into.
        std::vector<char*> env;
        for (std::string& e : envText)
            env.push_back(e.data());
        env.push_back(nullptr);
        int rc = ::posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), env.data());
        // The parent's write ends are closed next; while one stayed open, the end of the child's
        // output would never be seen.
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        m_out = out[0];
        m_err = err[0];
        if (rc != 0) {
            m_pid = -1;
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }
    // A child still running is killed and reaped, so a failed test leaves no process behind. Once
    // wait() has returned a status m_pid is -1 and nothing is signalled, as the system may have
    // given the number to another process.
    ~ChildProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        ::close(m_out);
        ::close(m_err);
    }
    // A copy would kill the same child and close the same descriptors a second time.
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The first line of standard output (from now on) for which `match` holds, or the empty
    // optional-like "" with found = false after the time-out or the end of output. Every line read
    // is kept in lines().
    bool waitForLine(const std::function<bool(const std::string&)>& match,
                     std::string* line = nullptr, int timeoutMs = kPatienceMs) {
        // One deadline covers all reads of this call, so output that does not match cannot extend
        // the wait.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // Lines already read are looked at first, and m_scanned passes those that do not match
            // too. A later wait therefore starts after the line found here.
            while (m_scanned < m_lines.size()) {
                const std::string& candidate = m_lines[m_scanned++];
                if (match(candidate)) {
                    if (line != nullptr)
                        *line = candidate;
                    return true;
                }
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0 || !readSome(static_cast<int>(left)))
                return false;
        }
    }
    bool waitForText(const std::string& text, std::string* line = nullptr,
                     int timeoutMs = kPatienceMs) {
        return waitForLine([&](const std::string& l) { return l.find(text) != std::string::npos; },
                           line, timeoutMs);
    }

    // Valid until wait() has returned the child's status, since m_pid no longer names the child
    // then.
    void signal(int number) { ::kill(m_pid, number); }
    // The exit status (or -signal), waiting up to the time-out; -1000 if it did not end.
    int wait(int timeoutMs = kPatienceMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // Asking without blocking lets the loop keep emptying the output pipe; a child stuck
            // on a full pipe would not exit.
            pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_pid = -1;
                // Takes what was written just before the exit, so lines() is complete up to the
                // last newline.
                drain();
                return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            }
            readSome(50);
        }
        // Lies outside both ranges, 0 to 255 and the negated signal numbers. m_pid is kept, so the
        // destructor still ends the child.
        return -1000;
    }
    // Everything written to standard error so far.
    std::string errors() {
        readErrors(0);
        return m_errors;
    }
    // Waits until standard error holds `text`.
    bool waitForError(const std::string& text, int timeoutMs = kPatienceMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // m_errors is not consumed, so text from before the call matches at once, unlike in
        // waitForLine.
        while (m_errors.find(text) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0 || !readErrors(static_cast<int>(left)))
                return false;
        }
        return true;
    }
    const std::vector<std::string>& lines() const { return m_lines; }

private:
    // Reads what is available within timeoutMs; false at the end of output or on time-out.
    bool readSome(int timeoutMs) {
        pollfd fd{m_out, POLLIN, 0};
        if (::poll(&fd, 1, timeoutMs) <= 0)
            return false;
        char buffer[4096];
        ssize_t n = ::read(m_out, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        // A read can stop in the middle of a line: "listen" and then "ing" with its newline give
        // one line, pushed after the second read.
        m_partial.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = m_partial.find('\n')) != std::string::npos) {
            m_lines.push_back(m_partial.substr(0, end));
            m_partial.erase(0, end + 1);
        }
        return true;
    }
    bool readErrors(int timeoutMs) {
        pollfd fd{m_err, POLLIN, 0};
        if (::poll(&fd, 1, timeoutMs) <= 0)
            return false;
        char buffer[4096];
        ssize_t n = ::read(m_err, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        m_errors.append(buffer, static_cast<std::size_t>(n));
        // After the first wait, takes whatever else is there without waiting, so a long message is
        // gathered in one call.
        while (::poll(&fd, 1, 0) > 0 && (n = ::read(m_err, buffer, sizeof buffer)) > 0)
            m_errors.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    void drain() {
        while (readSome(0)) {
        }
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    // Text after the last newline, kept for the next read.
    std::string m_partial;
    std::string m_errors;
    std::vector<std::string> m_lines;
    // Index of the first line no wait has looked at; it does not go back.
    std::size_t m_scanned = 0;
};

}  // namespace nexlo::test
