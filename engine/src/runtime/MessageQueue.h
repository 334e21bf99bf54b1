// Thread message queues and auto-reset events, the engine's only means of talking between its
// threads. A MessageQueue belongs to the one thread that reads it; any thread may post to it.
// An AutoResetEvent may be set and waited on from any thread.
//
// What a message carries beyond its two words it owns (its payload): the poster's until a post
// succeeds, the reader's afterwards, freed with the message wherever it ends, so nothing that
// crosses a queue is deleted by hand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "engine/src/protocol/SessionKey.h"
#include "engine/src/runtime/Datagram.h"
#include "engine/src/wire/EngineMessage.h"

namespace nexlo {

// 2024: a Datagram to send; 2038: the server's EngineMessage; 2035: the key of the session to
// remove.
using MessagePayload =
    std::variant<std::monostate, DatagramPtr, std::unique_ptr<EngineMessage>, SessionKey>;

// One thread message with its two word-sized parameters and what it owns.
struct ThreadMessage {
    uint32_t number = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    MessagePayload payload;

    // The payload of type T, or null when the message carries none of that type.
    template <typename T>
    T* get() {
        return std::get_if<T>(&payload);
    }
    template <typename T>
    const T* get() const {
        return std::get_if<T>(&payload);
    }
};

// FIFO; post() never blocks and fails (returns false) when the queue is closed or full. A failed
// post leaves the message, and so its payload, with the poster.
class MessageQueue {
public:
    // Like the platform's per-thread limit: a reader that stops reading makes posts fail rather
    // than grow memory without bound.
    static constexpr std::size_t kDefaultCapacity = 10000;

    explicit MessageQueue(std::size_t capacity = kDefaultCapacity) : m_capacity(capacity) {}
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // Any thread.
    bool post(uint32_t number, uintptr_t wParam = 0, intptr_t lParam = 0);
    // Any thread. Takes the message only when the post succeeds.
    bool post(ThreadMessage&& message);
    // Reader thread: blocks until a message arrives; nullopt once the queue is closed and empty
    // (the thread is to quit).
    std::optional<ThreadMessage> get();
    // Reader thread: like get(), but nullopt also when nothing arrived within `timeout`.
    std::optional<ThreadMessage> getFor(std::chrono::nanoseconds timeout);
    // Reader thread: the next message if there is one.
    std::optional<ThreadMessage> tryGet();
    // Later posts fail; get() returns what is queued, then nullopt. Any thread.
    void close();
    // Opens a closed queue again for a new run of its thread; the queue must be empty.
    void reopen();
    bool closed() const;
    std::size_t size() const;

    // For a reader that waits on more than this queue (the worker also waits on the socket):
    // a descriptor that turns readable when a message is posted while the reader sleeps. False
    // when it cannot be made; then only get() and getFor() wait.
    bool makeWakeFd();
    int wakeFd() const { return m_wakeFd; }
    // Reader thread: true when nothing is queued (and the queue is open); until wokeUp(), a post
    // makes wakeFd() readable. Posts while the reader is awake cost no system call.
    bool prepareToSleep();
    // Reader thread, after its wait (`signalled`: wakeFd() was readable): wakeFd() is quiet again.
    void wokeUp(bool signalled);

private:
    void signalWakeFd();

    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<ThreadMessage> m_messages;  // guarded by m_mutex
    bool m_closed = false;                 // guarded by m_mutex
    bool m_readerSleeping = false;         // guarded by m_mutex
    std::size_t m_capacity;
    int m_wakeFd = -1;  // eventfd; made before the reader starts, closed with the queue
};

// Set wakes one waiter (or the next one to wait) and resets itself; setting a set event does
// nothing more.
class AutoResetEvent {
public:
    void set();
    // Real-time wait; true when the event was set (and is now reset), false on time-out.
    bool wait(int timeoutMs);
    void reset();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_signalled = false;  // guarded by m_mutex
};

}  // namespace nexlo
