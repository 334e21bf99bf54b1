// What nexlo-server tells the service manager that started it, in systemd's notification
// protocol: one datagram of "KEY=value" lines to the AF_UNIX socket NOTIFY_SOCKET names (a path,
// or an abstract name after "@"). Without NOTIFY_SOCKET nothing is sent.
#pragma once

#include <string>
#include <string_view>

namespace nexlo::server {

// Sends `state` (for example "READY=1\nSTATUS=serving 2 releases") to NOTIFY_SOCKET. True when
// it was sent or there is no service manager to tell; false, with `error` set, when the socket
// named cannot be reached.
bool NotifyServiceManager(std::string_view state, std::string& error);

// The same to the socket at `address` (NOTIFY_SOCKET's form); empty `address` sends nothing.
bool NotifySocket(std::string_view address, std::string_view state, std::string& error);

// CLOCK_MONOTONIC in microseconds, as MONOTONIC_USEC= beside RELOADING=1 wants it.
std::string MonotonicMicroseconds();

}  // namespace nexlo::server
