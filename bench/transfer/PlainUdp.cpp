// Plain UDP of the same datagrams as a paced piece transfer, for the transfer run to compare the
// engine's CPU with: one sendto per datagram at a given rate, one recvfrom per datagram.
//   bench_plain_udp receive PORT COUNT          prints "received N cpu SECONDS"
//   bench_plain_udp send PORT COUNT SIZE RATE   (RATE in KiB/s) prints "sent N cpu SECONDS"
// The address is 127.0.0.1. The receiver ends after COUNT datagrams or 3 s without one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

int Receive(int port, long count) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    int size = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in local = Loopback(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        std::perror("bind");
        return 1;
    }
    timeval idle{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
    std::printf("ready\n");
    std::fflush(stdout);
    std::vector<char> buffer(4001);
    long received = 0;
    const double cpu0 = CpuSeconds();
    while (received < count) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        if (::recvfrom(fd, buffer.data(), 4000, 0, reinterpret_cast<sockaddr*>(&from), &length) < 0)
            break;
        ++received;
    }
    std::printf("received %ld cpu %.4f\n", received, CpuSeconds() - cpu0);
    return 0;
}

int Send(int port, long count, std::size_t size, long rateKiB) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = Loopback(port);
    std::vector<char> datagram(size, 'x');
    const double perDatagram = static_cast<double>(size) / (rateKiB * 1024.0);
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    const double cpu0 = CpuSeconds();
    for (long i = 0; i < count; ++i) {
        // The same gathering as the engine's pace: wait for eight datagrams' worth, send them.
        if (i % 8 == 0) {
            const double due = start.tv_sec + start.tv_nsec / 1e9 + i * perDatagram;
            timespec at{static_cast<time_t>(due),
                        static_cast<long>((due - static_cast<time_t>(due)) * 1e9)};
            ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        }
        ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
    }
    std::printf("sent %ld cpu %.4f\n", count, CpuSeconds() - cpu0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "receive" && argc == 4)
        return Receive(std::atoi(argv[2]), std::atol(argv[3]));
    if (command == "send" && argc == 6)
        return Send(std::atoi(argv[2]), std::atol(argv[3]),
                    static_cast<std::size_t>(std::atol(argv[4])), std::atol(argv[5]));
    std::fprintf(stderr,
                 "usage: bench_plain_udp receive PORT COUNT | send PORT COUNT SIZE RATE_KIB\n");
    return 2;
}
