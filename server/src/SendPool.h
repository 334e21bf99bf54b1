// Carries out the server's sends: one sendmmsg per run of datagrams from the same socket, on the
// caller's thread or on threads of the pool's own. Nearly all the cost of an answered login is
// the kernel's, per datagram sent, so sender threads let the service thread decide the next
// burst while the kernel sends the last one, on as many cores as there are sender threads.
//
// What must arrive in order stays together, in order, on one thread: consecutive datagrams to
// the same destination, and introductions with what follows them (the holders learn of a
// downloader before its offer leaves); a burst is spread over the threads only between such
// runs. A sender that falls behind holds the service thread back (the queue of each thread is
// bounded), so memory stays flat under any load.
//
// Thread: submit() and flush() from one thread (the service's); the pool's threads only send.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "server/src/UpdateServer.h"

namespace nexlo::server {

// A datagram to send: the port whose socket sends it, where to, and its bytes.
struct DatagramView {
    ServerPort from;
    PeerAddress to;
    const uint8_t* bytes;
    std::size_t length;
};
// Sends `count` datagrams in as few calls as the kernel takes; a datagram the kernel refuses is
// skipped (the engines' own repetitions recover it).
void SendDatagrams(const std::array<int, 3>& fds, const DatagramView* datagrams, std::size_t count);

// Where `sends` is cut into at most `parts` parts of about equal size, never inside a run that
// must keep its order (above): the ends of the parts, the last one sends.size(). Fewer than
// kSplitFrom datagrams stay one part (waking more threads would cost more than it saves).
inline constexpr std::size_t kSplitFrom = 64;
std::vector<std::size_t> SplitBurst(const std::vector<OutgoingDatagram>& sends, std::size_t parts);

class SendPool {
public:
    static constexpr unsigned kMaxThreads = 16;

    // `fds`: the sockets of the three ports. With `threads` 0 every submit() sends before it
    // returns.
    SendPool(const std::array<int, 3>& fds, unsigned threads);
    ~SendPool();  // sends what is queued, then ends the threads
    SendPool(const SendPool&) = delete;
    SendPool& operator=(const SendPool&) = delete;

    // Takes every datagram of `sends` (which is left empty).
    void submit(std::vector<OutgoingDatagram>& sends);
    // Returns once everything submitted has been handed to the kernel.
    void flush();
    unsigned threads() const { return static_cast<unsigned>(m_workers.size()); }

private:
    // Datagrams copied into one buffer: the service thread's own allocations are freed on its
    // own thread, and batches are used again, so a steady load allocates nothing.
    struct Batch {
        std::vector<uint8_t> bytes;
        std::vector<DatagramView> datagrams;  // into `bytes`
    };
    struct Worker {
        std::mutex mutex;
        std::condition_variable changed;  // work queued, taken or done; stopping
        std::deque<Batch> queue;
        std::vector<Batch> spare;  // sent batches, for the next ones
        bool busy = false;
        bool stopping = false;
        std::thread thread;
    };
    void serve(Worker& worker);
    void hand(Worker& worker, const OutgoingDatagram* datagrams, std::size_t count);

    std::array<int, 3> m_fds;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::size_t m_next = 0;  // the worker the next part goes to
};

}  // namespace nexlo::server
