// A map with a size bound and an age bound, for what the server keeps about senders: an entry
// not touched for longer than the age goes at the next expire(), and a new entry beyond the size
// pushes out the one touched longest ago. Whoever sends fills it, so it never grows beyond its
// bound and forgets what it is no longer told.
//
// Thread: one thread (the server's service thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

namespace nexlo::server {

template <typename Key, typename Value, typename Hash = std::hash<Key>>
class AgedTable {
public:
    AgedTable(std::size_t capacity, int64_t maxAge)
        : m_capacity(capacity == 0 ? 1 : capacity), m_maxAge(maxAge) {}

    // The entry of `key`, made with a default value when missing, touched at `now`.
    Value& touch(const Key& key, int64_t now) {
        auto found = m_index.find(key);
        if (found != m_index.end()) {
            found->second->touched = now;
            m_order.splice(m_order.end(), m_order, found->second);
            return found->second->value;
        }
        if (m_index.size() >= m_capacity) {
            m_index.erase(m_order.front().key);
            m_order.pop_front();
        }
        m_order.push_back(Item{key, now, Value{}});
        m_index.emplace(key, std::prev(m_order.end()));
        return m_order.back().value;
    }
    // The entry of `key` while it is younger than the age bound, untouched; null otherwise.
    Value* find(const Key& key, int64_t now) {
        auto found = m_index.find(key);
        if (found == m_index.end() || now - found->second->touched > m_maxAge)
            return nullptr;
        return &found->second->value;
    }
    const Value* find(const Key& key, int64_t now) const {
        return const_cast<AgedTable*>(this)->find(key, now);
    }
    // Whether touch(key) would push out another entry.
    bool full(const Key& key) const {
        return m_index.size() >= m_capacity && m_index.find(key) == m_index.end();
    }
    bool erase(const Key& key) {
        auto found = m_index.find(key);
        if (found == m_index.end())
            return false;
        m_order.erase(found->second);
        m_index.erase(found);
        return true;
    }
    void expire(int64_t now) {
        while (!m_order.empty() && now - m_order.front().touched > m_maxAge) {
            m_index.erase(m_order.front().key);
            m_order.pop_front();
        }
    }
    std::size_t size() const { return m_index.size(); }
    std::size_t capacity() const { return m_capacity; }

private:
    struct Item {
        Key key;
        int64_t touched = 0;
        Value value;
    };
    std::size_t m_capacity;
    int64_t m_maxAge;
    std::list<Item> m_order;  // touched longest ago first
    std::unordered_map<Key, typename std::list<Item>::iterator, Hash> m_index;
};

}  // namespace nexlo::server
