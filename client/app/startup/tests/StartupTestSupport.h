// A private temporary folder per test and the helper process of the single-instance tests.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

extern char** environ;

namespace startuptest {

using zelvo::test::TempDir;

// Runs the helper with `args` to its end; its exit code, or -1 when it did not exit normally.
inline int RunHelper(const std::vector<std::string>& args) {
    // The path comes first because argv[0] is by custom the program itself.
    std::vector<std::string> all{INSTANCE_HELPER_PATH};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings of `all`, which must not change or go away until the
    // spawn call has returned.
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    // A signal can interrupt the wait; without the retry the status would be read before the
    // helper had ended.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit codes lie between 0 and 255, so -1 cannot be confused with one.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The helper in "hold" mode: holds the lock until Release (or destruction).
class LockHolder {
public:
    // Returns only after the helper has sent one line or closed its output, so the lock is settled
    // when a test goes on. If no helper runs, the reply stays empty.
    LockHolder(const std::string& folder, const std::string& name) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // The helper must not keep a copy of the write end of its own input, or it would never see
        // the end of input when Release closes ours.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> all{INSTANCE_HELPER_PATH, "hold", folder, name};
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const bool started =
            posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        // With our copy closed, the read below ends if the helper dies without replying.
        close(out[1]);
        m_stdin = in[1];
        if (started) {
            char line[16] = {};
            size_t got = 0;
            // Reads byte by byte up to the newline, at most 15 characters: "ready" and a newline
            // leave `got` at 5.
            while (got < sizeof line - 1) {
                const ssize_t n = read(out[0], line + got, 1);
                if (n <= 0 || line[got] == '\n')
                    break;
                ++got;
            }
            m_reply.assign(line, got);
        } else {
            m_pid = -1;
        }
        close(out[0]);
    }
    ~LockHolder() { Release(); }
    // "ready" when the helper holds the lock.
    const std::string& Reply() const { return m_reply; }
    // Closing the helper's input is the signal to end, and waiting for its exit ensures the lock
    // is free on return. Both fields go back to -1, so the later call from the destructor does
    // nothing.
    void Release() {
        if (m_stdin >= 0) {
            close(m_stdin);
            m_stdin = -1;
        }
        if (m_pid > 0) {
            int status = 0;
            while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    std::string m_reply;
};

}  // namespace startuptest
