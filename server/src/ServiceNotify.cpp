/*
 * Sends one state datagram to the service manager's socket. NotifyServiceManager reads the address
 * from the environment and leaves the work to NotifySocket, which opens a socket for that one
 * message and closes it again, so no state is kept between calls.
 */
#include "server/src/ServiceNotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace nexlo::server {

bool NotifySocket(std::string_view address, std::string_view state, std::string& error) {
    if (address.empty())
        return true;
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    // A path, or an abstract name (a leading NUL byte) where the variable has "@".
    if ((address[0] != '/' && address[0] != '@') || address.size() >= sizeof to.sun_path) {
        error = "NOTIFY_SOCKET \"" + std::string(address) + "\" is no socket address";
        return false;
    }
    std::memcpy(to.sun_path, address.data(), address.size());
    if (to.sun_path[0] == '@')
        to.sun_path[0] = '\0';
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("no socket for the service manager: ") + std::strerror(errno);
        return false;
    }
    // Abstract names are compared over their whole length, so the length counts just the bytes
    // given; passing sizeof to would add trailing NULs to the name.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
    const ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&to), length);
    // close() may change errno, so it is saved for the message first.
    const int sendError = errno;
    ::close(fd);
    if (sent != static_cast<ssize_t>(state.size())) {
        error = "the service manager's socket " + std::string(address) +
                " does not take the notification: " + std::strerror(sendError);
        return false;
    }
    return true;
}

bool NotifyServiceManager(std::string_view state, std::string& error) {
    const char* address = std::getenv("NOTIFY_SOCKET");
    return NotifySocket(address != nullptr ? address : "", state, error);
}

std::string MonotonicMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, 12 s and 345678901 ns give 12345678.
    return std::to_string(static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000);
}

}  // namespace nexlo::server
