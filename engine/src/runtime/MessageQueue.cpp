#include "engine/src/runtime/MessageQueue.h"

#include <chrono>

namespace nexlo {

bool MessageQueue::post(uint32_t number, uintptr_t wParam, intptr_t lParam) {
    return post(ThreadMessage{number, wParam, lParam, {}});
}

bool MessageQueue::post(ThreadMessage&& message) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_messages.size() >= m_capacity)
            return false;
        m_messages.push_back(std::move(message));
    }
    m_ready.notify_one();
    return true;
}

std::optional<ThreadMessage> MessageQueue::get() {
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [this] { return !m_messages.empty() || m_closed; });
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
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_ready.notify_all();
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
    m_signalled = false;
    return true;
}

void AutoResetEvent::reset() {
    std::lock_guard lock(m_mutex);
    m_signalled = false;
}

}  // namespace nexlo
