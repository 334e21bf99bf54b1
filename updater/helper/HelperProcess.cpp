#include "updater/helper/HelperProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "updater/helper/InstallResult.h"

namespace install_update {
namespace {

constexpr int kTerminalSignals[] = {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP, SIGPIPE};

void RaiseLimit(int resource, rlim_t value) {
    const struct rlimit limit { value, value };
    setrlimit(resource, &limit);
}

}  // namespace

void ResetInheritedState() {
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            signal(sig, SIG_DFL);
    }
    for (const int sig : kTerminalSignals)
        signal(sig, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const struct itimerval off {};
    for (const int timer : {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF})
        setitimer(timer, &off, nullptr);
    for (const int resource :
         {RLIMIT_FSIZE, RLIMIT_AS, RLIMIT_DATA, RLIMIT_CPU, RLIMIT_NPROC, RLIMIT_MEMLOCK})
        RaiseLimit(resource, RLIM_INFINITY);
    RaiseLimit(RLIMIT_NOFILE, 4096);
    RaiseLimit(RLIMIT_STACK, 8 << 20);
    // The release is in memory: no core file of root's keeps it.
    RaiseLimit(RLIMIT_CORE, 0);
    close_range(3, ~0U, 0);
    // A descriptor 0, 1 or 2 the caller left closed would be taken by the next open.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int null = open("/dev/null", O_RDWR);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
    }
    if (chdir("/") != 0) {
        // The root folder always exists; nothing is read relative to the working folder.
    }
    umask(077);
}

int RunInOwnSession(const std::function<int()>& work) {
    int relay[2] = {-1, -1};
    if (pipe2(relay, O_CLOEXEC) != 0)
        return kInstallInternal;
    const pid_t child = fork();
    if (child < 0) {
        close(relay[0]);
        close(relay[1]);
        return kInstallInternal;
    }
    if (child == 0) {
        close(relay[0]);
        // A new session has no controlling terminal: the caller's terminal reaches nothing here.
        if (setsid() < 0)
            _exit(kInstallInternal);
        const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null < 0 || dup2(null, 0) < 0 || dup2(relay[1], 1) < 0 || dup2(relay[1], 2) < 0)
            _exit(kInstallInternal);
        close(null);
        close(relay[1]);
        fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
        _exit(work());
    }
    close(relay[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(relay[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // A stopped or hung-up terminal only loses this copy; the work goes on regardless.
        ssize_t ignored = write(2, buffer, static_cast<size_t>(got));
        (void)ignored;
    }
    close(relay[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return kInstallInternal;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : kInstallInternal;
}

}  // namespace install_update
