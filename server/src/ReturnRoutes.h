// Which senders have shown that they receive at the address their datagrams come from. A sender
// not yet shown is introduced to the server itself: an introduction (131) naming the server's own
// address and main port, whose identifier is a token only this server can make for that sender.
// An engine at that address opens "its peer's" address with "F" packets carrying the identifier,
// so an "F" from the sender with the right token proves the address; a forged sender never sees
// the token. What the sender asked meanwhile waits, bounded, and is answered once it is shown.
//
// Thread: the server's one service thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>

#include "engine/src/wire/EngineMessage.h"
#include "server/src/AgedTable.h"

namespace nexlo::server {

using RouteToken = std::array<uint8_t, kDigestSize>;

struct ReturnRouteLimits {
    std::size_t maxShown = 65536;   // senders remembered as shown
    int64_t shownFor = 300;         // seconds a shown sender stays shown without being heard
    std::size_t maxWaiting = 4096;  // requests waiting for their sender to be shown
    int64_t waitFor = 12;           // seconds a request waits (the engine asks again after 6)
};

class ReturnRoutes {
public:
    ReturnRoutes(ReturnRouteLimits limits, uint32_t seed);

    // The token of `sender` now; it is accepted for 32 to 64 seconds (engines send their "F"
    // packets 3, 6 and 9 seconds after an introduction).
    RouteToken token(const PeerAddress& sender, int64_t now) const;
    bool accepts(const PeerAddress& sender, const RouteToken& token, int64_t now) const;

    // True (and remembered afresh) when `sender` has been shown within the time it is kept.
    bool shown(const PeerAddress& sender, int64_t now);
    void markShown(const PeerAddress& sender, int64_t now);
    // Keeps `request` until the sender is shown (the newest request of a sender wins).
    void wait(const PeerAddress& sender, const EngineMessage& request, int64_t now);
    // The request that waited for `sender`, or null.
    std::unique_ptr<EngineMessage> takeWaiting(const PeerAddress& sender, int64_t now);
    void expire(int64_t now);

    std::size_t shownCount() const { return m_shown.size(); }
    std::size_t waitingCount() const { return m_waiting.size(); }

private:
    static uint64_t keyOf(const PeerAddress& sender) {
        return uint64_t{sender.address} << 16 | sender.port;
    }
    RouteToken tokenAt(const PeerAddress& sender, int64_t window) const;

    std::array<uint8_t, 32> m_secret{};
    AgedTable<uint64_t, bool> m_shown;
    AgedTable<uint64_t, std::unique_ptr<EngineMessage>> m_waiting;
};

}  // namespace nexlo::server
