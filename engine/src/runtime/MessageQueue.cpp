/*
 * Passes messages between threads through a deque under one mutex, with two ways to wake the
 * reader. A reader blocked in get or getFor waits on m_ready; one that polls descriptors calls
 * prepareToSleep, polls only if that returned true, then calls wokeUp. Both post and close take
 * m_readerSleeping under the lock and write the eventfd after releasing it. AutoResetEvent is a
 * separate flag and condition variable that one successful wait consumes.
 */
#include "engine/src/runtime/MessageQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <utility>

namespace nexlo {

bool MessageQueue::post(uint32_t number, uintptr_t wParam, intptr_t lParam) {
    return post(ThreadMessage{number, wParam, lParam, {}});
}

bool MessageQueue::post(ThreadMessage&& message) {
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_messages.size() >= m_capacity)
            return false;
        // Moved only past the check above, so a refused message is still whole in the caller's
        // hands.
        m_messages.push_back(std::move(message));
        // Clearing the flag here lets one sleep cost one write: of three posts to a sleeping
        // reader, only the first signals.
        wake = std::exchange(m_readerSleeping, false);
    }
    m_ready.notify_one();
    if (wake)
        signalWakeFd();
    return true;
}

MessageQueue::~MessageQueue() {
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

bool MessageQueue::makeWakeFd() {
    if (m_wakeFd < 0)
        m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return m_wakeFd >= 0;
}

void MessageQueue::signalWakeFd() {
    if (m_wakeFd < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

bool MessageQueue::prepareToSleep() {
    std::lock_guard lock(m_mutex);
    // Checked under the lock that post takes, so a message can't slip in unseen between this check
    // and setting the flag.
    if (!m_messages.empty() || m_closed)
        return false;
    m_readerSleeping = true;
    return true;
}

void MessageQueue::wokeUp(bool signalled) {
    {
        std::lock_guard lock(m_mutex);
        // A post that took the flag but has not yet written may still signal later; the next sleep
        // then just ends early.
        m_readerSleeping = false;
    }
    if (signalled && m_wakeFd >= 0) {
        uint64_t count = 0;
        // One read sets the eventfd's counter back to zero, however many writes it holds.
        [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &count, sizeof count);
    }
}

std::optional<ThreadMessage> MessageQueue::get() {
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [this] { return !m_messages.empty() || m_closed; });
    // Empty here means closed: messages queued before close are still handed out first.
    if (m_messages.empty())
        return std::nullopt;
    ThreadMessage message = std::move(m_messages.front());
    m_messages.pop_front();
    return message;
}

std::optional<ThreadMessage> MessageQueue::getFor(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(m_mutex);
    if (!m_ready.wait_for(lock, timeout, [this] { return !m_messages.empty() || m_closed; }))
        return std::nullopt;
    if (m_messages.empty())
        return std::nullopt;
    ThreadMessage message = std::move(m_messages.front());
    m_messages.pop_front();
    return message;
}

std::optional<ThreadMessage> MessageQueue::tryGet() {
    std::lock_guard lock(m_mutex);
    if (m_messages.empty())
        return std::nullopt;
    ThreadMessage message = std::move(m_messages.front());
    m_messages.pop_front();
    return message;
}

void MessageQueue::close() {
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        wake = std::exchange(m_readerSleeping, false);
    }
    m_ready.notify_all();
    if (wake)
        signalWakeFd();
}

void MessageQueue::reopen() {
    std::lock_guard lock(m_mutex);
    m_closed = false;
}

bool MessageQueue::closed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

std::size_t MessageQueue::size() const {
    std::lock_guard lock(m_mutex);
    return m_messages.size();
}

void AutoResetEvent::set() {
    {
        std::lock_guard lock(m_mutex);
        m_signalled = true;
    }
    m_changed.notify_one();
}

bool AutoResetEvent::wait(int timeoutMs) {
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [this] { return m_signalled; })) {
        return false;
    }
    // Cleared under the lock, so of several waiters only one sees each set.
    m_signalled = false;
    return true;
}

void AutoResetEvent::reset() {
    std::lock_guard lock(m_mutex);
    m_signalled = false;
}

}  // namespace nexlo
