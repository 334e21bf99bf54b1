// The root helper as a process its caller cannot steer. pkexec hands it the caller's terminal,
// signal dispositions, signal mask, timers, resource limits and open descriptors; the helper
// drops all of them, and does its work in a child that has a session of its own and no
// controlling terminal, so Ctrl-C, Ctrl-Z, Ctrl-S or a hang-up of the caller's terminal never
// stop or kill it while the package manager's lock is held. Single-threaded, at start.
#pragma once

#include <functional>

namespace install_update {

// Default dispositions for every signal and an empty mask, then the terminal's signals (SIGINT,
// SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP) and SIGPIPE ignored; interval timers off; resource
// limits that a caller could lower (file size, memory, CPU time, processes, descriptors) raised
// again, and no core files; every descriptor above standard error closed; the root folder as
// working folder; umask 077.
void ResetInheritedState();

// Runs `work` in a child in a new session: standard input /dev/null, standard output and error
// a pipe whose write end never blocks (a line that does not fit is dropped). This process
// copies what arrives to its own standard error (where a blocked terminal stalls only this
// copy) and returns the child's exit status once it has ended; 8 (internal) when it could not
// start it or it was killed.
int RunInOwnSession(const std::function<int()>& work);

}  // namespace install_update
