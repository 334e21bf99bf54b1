#include "server/src/SendPool.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

namespace nexlo::server {
namespace {

// Batches queued per sender thread before the service thread waits for it.
constexpr std::size_t kQueuedBatches = 8;

}  // namespace

std::vector<std::size_t> SplitBurst(const std::vector<OutgoingDatagram>& sends, std::size_t parts) {
    std::vector<std::size_t> ends;
    const std::size_t total = sends.size();
    if (total == 0)
        return ends;
    if (total < kSplitFrom || parts == 0)
        parts = 1;
    const std::size_t share = (total + parts - 1) / parts;
    std::size_t begin = 0;
    for (std::size_t end = 1; end < total && ends.size() + 1 < parts; ++end) {
        const OutgoingDatagram& last = sends[end - 1];
        const bool mayCut = !(sends[end].to == last.to) &&
                            (last.bytes.empty() || last.bytes[0] != kMsgIntroducePeer);
        if (mayCut && end - begin >= share) {
            ends.push_back(end);
            begin = end;
        }
    }
    ends.push_back(total);
    return ends;
}

void SendDatagrams(const std::array<int, 3>& fds, const DatagramView* datagrams,
                   std::size_t count) {
    // Kept per thread, so that a steady load allocates nothing.
    thread_local std::vector<sockaddr_in> targets;
    thread_local std::vector<iovec> pieces;
    thread_local std::vector<mmsghdr> outgoing;
    targets.resize(count);
    pieces.resize(count);
    outgoing.resize(count);
    std::size_t first = 0;
    while (first < count) {
        // Consecutive datagrams from the same socket go in one sendmmsg.
        const ServerPort from = datagrams[first].from;
        std::size_t end = first;
        for (; end < count && datagrams[end].from == from; ++end) {
            const DatagramView& datagram = datagrams[end];
            targets[end] = sockaddr_in{};
            targets[end].sin_family = AF_INET;
            targets[end].sin_addr.s_addr = datagram.to.address;
            targets[end].sin_port = datagram.to.port;
            pieces[end] = iovec{const_cast<uint8_t*>(datagram.bytes), datagram.length};
            outgoing[end] = mmsghdr{};
            outgoing[end].msg_hdr.msg_name = &targets[end];
            outgoing[end].msg_hdr.msg_namelen = sizeof(sockaddr_in);
            outgoing[end].msg_hdr.msg_iov = &pieces[end];
            outgoing[end].msg_hdr.msg_iovlen = 1;
        }
        const int fd = fds[static_cast<std::size_t>(from)];
        std::size_t at = first;
        while (at < end) {
            const int sent =
                ::sendmmsg(fd, outgoing.data() + at, static_cast<unsigned>(end - at), 0);
            // The datagram the kernel refused is skipped.
            at += sent > 0 ? static_cast<std::size_t>(sent) : 1;
        }
        first = end;
    }
}

SendPool::SendPool(const std::array<int, 3>& fds, unsigned threads) : m_fds(fds) {
    threads = std::min(threads, kMaxThreads);
    for (unsigned i = 0; i < threads; ++i) {
        m_workers.push_back(std::make_unique<Worker>());
        Worker& worker = *m_workers.back();
        worker.thread = std::thread([this, &worker] { serve(worker); });
    }
}

SendPool::~SendPool() {
    for (auto& worker : m_workers) {
        {
            std::lock_guard<std::mutex> lock(worker->mutex);
            worker->stopping = true;
        }
        worker->changed.notify_all();
    }
    for (auto& worker : m_workers)
        worker->thread.join();
}

void SendPool::serve(Worker& worker) {
    std::unique_lock<std::mutex> lock(worker.mutex);
    for (;;) {
        worker.changed.wait(lock, [&] { return worker.stopping || !worker.queue.empty(); });
        if (worker.queue.empty())
            return;  // stopping, and everything queued is sent
        Batch batch = std::move(worker.queue.front());
        worker.queue.pop_front();
        worker.busy = true;
        lock.unlock();
        worker.changed.notify_all();  // room in the queue
        SendDatagrams(m_fds, batch.datagrams.data(), batch.datagrams.size());
        lock.lock();
        worker.spare.push_back(std::move(batch));
        worker.busy = false;
        worker.changed.notify_all();  // a flush() may be waiting
    }
}

void SendPool::hand(Worker& worker, const OutgoingDatagram* datagrams, std::size_t count) {
    std::unique_lock<std::mutex> lock(worker.mutex);
    worker.changed.wait(lock, [&] { return worker.queue.size() < kQueuedBatches; });
    Batch batch;
    if (!worker.spare.empty()) {
        batch = std::move(worker.spare.back());
        worker.spare.pop_back();
    }
    lock.unlock();
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i)
        total += datagrams[i].bytes.size();
    batch.bytes.resize(total);
    batch.datagrams.clear();
    uint8_t* at = batch.bytes.data();
    for (std::size_t i = 0; i < count; ++i) {
        const OutgoingDatagram& datagram = datagrams[i];
        std::copy(datagram.bytes.begin(), datagram.bytes.end(), at);
        batch.datagrams.push_back({datagram.from, datagram.to, at, datagram.bytes.size()});
        at += datagram.bytes.size();
    }
    lock.lock();
    worker.queue.push_back(std::move(batch));
    lock.unlock();
    worker.changed.notify_all();
}

void SendPool::submit(std::vector<OutgoingDatagram>& sends) {
    if (sends.empty())
        return;
    if (m_workers.empty()) {
        thread_local std::vector<DatagramView> views;
        views.clear();
        for (const OutgoingDatagram& datagram : sends)
            views.push_back(
                {datagram.from, datagram.to, datagram.bytes.data(), datagram.bytes.size()});
        SendDatagrams(m_fds, views.data(), views.size());
        sends.clear();
        return;
    }
    std::size_t begin = 0;
    for (std::size_t end : SplitBurst(sends, m_workers.size())) {
        Worker& worker = *m_workers[m_next];
        m_next = (m_next + 1) % m_workers.size();
        hand(worker, sends.data() + begin, end - begin);
        begin = end;
    }
    sends.clear();
}

void SendPool::flush() {
    for (auto& worker : m_workers) {
        std::unique_lock<std::mutex> lock(worker->mutex);
        worker->changed.wait(lock, [&] { return worker->queue.empty() && !worker->busy; });
    }
}

}  // namespace nexlo::server
